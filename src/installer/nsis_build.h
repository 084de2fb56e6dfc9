#pragma once
// The installer build: packs the web front end, checks the options, finds the NSIS compiler and
// its template, prepares the WebView2 runtime installer, writes the script into a private
// temporary folder of its own and runs the compiler.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/build_events.h"
#include "installer/nsis_options.h"
#include "installer/webview2.h"
#include "package/pack_options.h"

namespace installer {

struct NsisBuildRequest {
  std::string source_dir;   // the web build folder, packed first
  std::string output_file;  // the package file
  std::optional<std::string> access_token;
  std::optional<package::PackOptions> pack_options;
  NsisOptions nsis_options;
  std::string config_dir;  // the WebView2 cache lives in its ".brisolet-cache"
};

struct NsisBuildResult {
  std::string message;  // "安装包生成成功: {}"
  std::string output_file;
  std::uint64_t installer_size_bytes = 0;
};

// Where the build looks for things; the defaults are the program's own.
struct BuildEnvironment {
  std::function<std::expected<std::filesystem::path, std::string>()> find_compiler;
  std::filesystem::path temp_parent;  // the temporary build folder is made below it
  DownloadService download;
};
BuildEnvironment default_build_environment();

// The compiler's places, in the order they are tried: beside the program ("nsis"), a test
// build's source folder ("nsis"; build_settings.h), the program folder's parent ("target/debug/nsis",
// "target/release/nsis"), then LOCALAPPDATA's "Brisolet/nsis" when that variable is set and is
// valid UTF-8. Places that cannot be had are left out.
std::vector<std::filesystem::path> makensis_candidates();

// The first candidate whose metadata can be read (links followed, the link itself kept in the
// path so that the template is looked for beside it). Fails with
// "未找到 NSIS 编译器 (makensis.exe)。请确保 Brisolet 安装完整，或手动安装 NSIS。".
std::expected<std::filesystem::path, std::string> find_makensis();

// The start of each temporary build folder's name: "brisolet-nsis-{process id}". Each build
// makes its own new folder "{prefix}-{16 random hex digits}" below `temp_parent`, private to
// this user, holds its lock while it runs (leftovers that no build holds are removed by the next
// build, platform/private_temp_dir.h) and removes it when it ends, whether it succeeds or fails.
std::string temp_build_folder_prefix();

// Runs the whole build, sending "nsis-log" lines to `sink`. Every failure is one message; see
// the steps in nsis_build.cpp. The compiler writes the installer as "setup.exe" in the build's
// temporary folder; from there it is moved (renamed, or copied to another file system) into
// the output folder, held open since before the compile, under a temporary name
// (".brisolet-{process id}-{hex}.tmp", marked by ".brisolet-{process id}-{hex}.lock" while the
// build runs), renamed over the installer's path only after a successful compile; failures:
// "创建临时文件失败: {}" when no such name can be had (a folder at the installer's path, an output
// folder that takes no file), "保存安装包失败: {}" with the system's text when the move or the
// rename fails (a full disk, an output folder that is gone), nothing of it left behind;
// "保存安装包失败: 输出目录在生成期间被移走或替换，安装包留在原来的目录中: {outputDir}" when the
// output folder's path no longer leads to the folder held (renamed away, or a link put in its
// place), the installer then lying in the folder as it was opened. The
// application files, and with them a bundled WebView2 installer, must stay below the installer
// format's limit (installed_files.h), else the build fails before the compiler runs:
// "应用目录中的文件与 WebView2 安装程序共 {} 字节，一个安装包中的文件须小于 2147483648 字节 (2 GiB)". The
// compiler is killed should this process end while it runs. `main_exe` is read with "\" as well as "/"
// between folders, as the application folder scan names files; one that an `excludeFiles`
// pattern leaves out fails with "主程序被排除规则 {pattern} 排除: {main_exe}".
std::expected<NsisBuildResult, std::string> build_nsis_installer(EventSink& sink, const NsisBuildRequest& request,
                                                                 const BuildEnvironment& environment);

}  // namespace installer
