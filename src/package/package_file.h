#pragma once
// Reading package files whole for the read-only commands (preview, inspection, verification).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.h"

namespace package {

// The whole content of a regular file, opened without blocking. Fails with the system's text
// (strerror), e.g. "No such file or directory" or "Is a directory", with "Not a regular file" for
// a pipe, socket or device, and with "Cannot allocate memory" for a file that memory cannot hold
// (instead of ending the process).
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

// The common start of preview and inspection: "路径不是文件" unless `path` names an existing
// regular file (links followed; any failure to look it up counts as not a file), then the whole
// file, or "无法读取文件: {}" with the system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_package_file(std::string_view path);

// The same start without the read: the file opened, or "路径不是文件" / "无法读取文件: {}".
std::expected<platform::FileReader, std::string> open_package_file(std::string_view path);

// Reads on from where `reader` stands onto the end of `bytes` until they hold `size` bytes or the
// file ends (SIZE_MAX: to the end). Fails with the system's text, and with "Cannot allocate
// memory" when the bytes cannot be held.
std::expected<void, std::string> read_onto(platform::FileReader& reader, std::vector<std::uint8_t>& bytes,
                                           std::size_t size);

// The name the tree's root gets: the last component of `path`, or "package" when the path has no
// final name (empty, a root, ending in "..") or that name is not valid UTF-8. Trailing "/" and
// "." components are passed over, so "dir/app.zemo/." gives "app.zemo".
std::string package_label(std::string_view path);

}  // namespace package
