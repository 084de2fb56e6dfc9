#pragma once
// The file version of a Windows executable, read from the fixed part (VS_FIXEDFILEINFO) of its
// version resource. The interface fills the installer's application version from the main
// program with it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace installer {

// dwFileVersionMS and dwFileVersionLS of a VS_FIXEDFILEINFO record.
struct FileVersion {
  std::uint32_t ms = 0;
  std::uint32_t ls = 0;
};

// The file version of a PE32 image (optional-header magic 0x10B), parsed from the bytes of its
// file (sections at their file offsets, not mapped). The first version resource in resource
// directory order counts. Fails with the reader's English description of the first fault found
// (a PE32+ image is refused as not being PE32), or with "无固定版本信息" when the version resource
// has no fixed part. Never reads outside `image`.
std::expected<FileVersion, std::string> read_file_version_pe32(std::span<const std::uint8_t> image);

// The same for a PE32+ image (magic 0x20B); a PE32 image is refused as not being PE32+.
std::expected<FileVersion, std::string> read_file_version_pe64(std::span<const std::uint8_t> image);

// "{}.{}.{}.{}": the high and low 16 bits of `ms`, then of `ls`, in decimal.
std::string format_file_version(const FileVersion& version);

// The `read_exe_version` command body: reads the whole file at `exe_path` (a file that cannot be
// read fails with "读取文件失败: {}" and the system's description; a pipe or device, never opened
// for reading, with "Not a regular file"; a file too large to hold with "Cannot allocate
// memory"), tries the PE32 reader and then
// the PE32+ reader, and answers the version text. When both readers fail, the PE32+ reader's
// text is the answer.
std::expected<std::string, std::string> read_exe_version(std::string_view exe_path);

}  // namespace installer
