#pragma once
// Listing of an application folder for the installer options: every entry below it, and the
// executables among them, as relative paths joined by "\" the way the installer names them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct AppDirScanResult {
  std::vector<std::string> exe_files;  // relative paths of files whose extension is "exe" in any ASCII case
  std::vector<std::string> all_files;  // relative paths of every file and folder below the folder
};

// The `scan_app_dir` command body. Both lists are sorted by the bytes of their UTF-8 texts; the
// folder itself is not listed. Links are followed: a link to a folder is listed as a folder and
// walked into, except a link back to a folder that is being walked (listed, not entered). What no
// installer can hold is left out: a pipe, socket or device, and a link that leads nowhere.
// Fails with "目录不存在: {app_dir}" when `app_dir` does not lead to a folder, and otherwise with
// the first failure of the walk: "读取目录失败: {}" (a folder that cannot be listed, with the
// system's description), "读取条目失败: {}" (a listing that breaks off) or "无效的文件路径" (a
// relative path that is not valid UTF-8). No partial lists are answered.
std::expected<AppDirScanResult, std::string> scan_app_dir(std::string_view app_dir);

}  // namespace installer
