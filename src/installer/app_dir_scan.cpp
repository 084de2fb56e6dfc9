#include "installer/app_dir_scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file_status.h"
#include "platform/folder_walk.h"
#include "text/ascii.h"
#include "text/path_text.h"

namespace installer {
namespace {

using Failure = std::unexpected<std::string>;

// The part after the name's last ".", where a name whose only "." is its first character has none.
bool has_exe_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::equals_ascii_ignoring_case(name.substr(dot + 1), "exe");
}

}  // namespace

std::expected<AppDirScanResult, std::string> scan_app_dir(std::string_view app_dir) {
  const std::string folder(app_dir);
  // A NUL byte would make the system look at a shorter path than the one given.
  bool is_folder = false;
  if (folder.find('\0') == std::string::npos && !folder.empty()) {
    const auto status = platform::file_status(folder, true);
    is_folder = status && status->kind == platform::FileKind::Directory;
  }
  if (!is_folder) {
    return Failure(fmt::format("目录不存在: {}", text::lossy_utf8(app_dir)));
  }

  // Unlike packing, this listing fails on any folder it cannot list, and it follows links. What
  // no installer can hold (a pipe, socket or device, a link that leads nowhere) is not offered.
  platform::WalkOptions options;
  options.follow_links = true;
  options.unreadable_fails = true;
  AppDirScanResult result;
  auto walked = platform::walk_folder(folder, options, [&](const platform::WalkItem& item) -> std::expected<void, std::string> {
    if (!text::is_valid_utf8(item.relative)) return Failure("无效的文件路径");
    if (item.kind != platform::FileKind::File && item.kind != platform::FileKind::Directory) return {};
    // The installer names files the Windows way.
    std::string relative = item.relative;
    std::ranges::replace(relative, '/', '\\');
    const std::string_view name = std::string_view(item.relative).substr(item.relative.rfind('/') + 1);
    if (item.kind != platform::FileKind::Directory && has_exe_extension(name)) result.exe_files.push_back(relative);
    result.all_files.push_back(std::move(relative));
    return {};
  });
  if (!walked) {
    switch (walked.error().failure) {
      case platform::WalkFailure::OpenFolder: return Failure(fmt::format("读取目录失败: {}", walked.error().text));
      case platform::WalkFailure::ReadFolder: return Failure(fmt::format("读取条目失败: {}", walked.error().text));
      case platform::WalkFailure::Visitor: return Failure(walked.error().text);
    }
  }
  std::sort(result.exe_files.begin(), result.exe_files.end());
  std::sort(result.all_files.begin(), result.all_files.end());
  return result;
}

}  // namespace installer
