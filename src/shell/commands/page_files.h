#pragma once
// The page's two text-file operations, fs|read-text-file and fs|write-text-file: the user's
// configuration files, wherever the user keeps them. Both block on the disk and belong on a pool
// thread, never on the window's loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// The largest text file the page reads: configuration files are far smaller, and a longer
// file would be held in memory several times over on its way into the page.
inline constexpr std::uint64_t kPageTextFileLimit = std::uint64_t{16} << 20;

// The whole content of the regular file at `path` (links followed) as UTF-8 text. Opening never
// waits (a named pipe without a writer is refused at once). Failures:
// "failed to open file at path: {path} with error: {text}", the text the system's, or "Is a
// directory" / "Not a regular file";
// "failed to read file at path: {path} with error: {text}", the text the system's, or
// "the file is larger than 16 MiB" / "the content is not UTF-8 text" (bytes are never replaced, so
// writing the text back cannot corrupt the file). A file whose rewrite in place was cut short is
// mended first where this process may write it (platform's mend_cut_rewrite), and what was done
// is a line "brisolet: {text}" on the standard error.
std::expected<std::string, std::string> read_page_text_file(const std::filesystem::path& path);

// Writes `contents` as the whole file at `path`, through any links at `path`, as a safe save: an
// existing file keeps its mode, owner, group and every name (see platform's
// write_regular_file_atomically), and a file the process may not write, or an existing target
// that is not a regular file, is left alone. Failure:
// "failed to write file at path: {path} with error: {text}" (e.g. "Not a regular file",
// "Permission denied"). A mend before the write is told as for read_page_text_file.
std::expected<void, std::string> write_page_text_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace shell
