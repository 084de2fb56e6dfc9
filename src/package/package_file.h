#pragma once
// Reading package files whole for the read-only commands (preview, inspection, verification).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The name the tree's root gets: the last component of `path`, or "package" when the path has no
// final name (empty, a root, ending in "..") or that name is not valid UTF-8. Trailing "/" and
// "." components are passed over, so "dir/app.zemo/." gives "app.zemo".
std::string package_label(std::string_view path);

}  // namespace package
