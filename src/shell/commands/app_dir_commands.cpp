// Command rows scan_app_dir and read_exe_version: the installer options page calls them to offer
// the main program and the excluded files, and to fill in the application version.
#include <array>

#include "installer/app_dir_scan.h"
#include "installer/pe_version.h"
#include "shell/commands/command.h"
#include "shell/commands/command_args.h"
// After command_args.h: json/node.h must come before writer.h, or -Wshadow takes json::Kind's
// enumerator Object for a shadow of json::Object.
#include "json/writer.h"

namespace shell {
namespace {

struct ScanAppDirArgs {
  std::string app_dir;
};

constexpr auto kScanAppDirArguments = std::to_array<Argument<ScanAppDirArgs>>({
    {"appDir", Presence::required, &path_argument<&ScanAppDirArgs::app_dir>},
});

std::expected<Body, std::string> decode_scan_app_dir(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("scan_app_dir", payload, kScanAppDirArguments),
                   [](ScanAppDirArgs a) -> CommandOutcome {
                     auto scan = installer::scan_app_dir(a.app_dir);
                     if (!scan) return std::unexpected(scan.error());
                     json::Object answer = json::Object::object();
                     answer["exeFiles"] = std::move(scan->exe_files);
                     answer["allFiles"] = std::move(scan->all_files);
                     return answer;
                   });
}

struct ReadExeVersionArgs {
  std::string exe_path;
};

constexpr auto kReadExeVersionArguments = std::to_array<Argument<ReadExeVersionArgs>>({
    {"exePath", Presence::required, &path_argument<&ReadExeVersionArgs::exe_path>},
});

std::expected<Body, std::string> decode_read_exe_version(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("read_exe_version", payload, kReadExeVersionArguments),
                   [](ReadExeVersionArgs a) -> CommandOutcome {
                     auto version = installer::read_exe_version(a.exe_path);
                     if (!version) return std::unexpected(version.error());
                     return json::Object(std::move(*version));
                   });
}

constexpr std::array kCommands{
    Command{"scan_app_dir", CommandKind::pooled, &decode_scan_app_dir, "扫描目录任务执行失败: "},
    Command{"read_exe_version", CommandKind::pooled, &decode_read_exe_version, "任务执行失败: "},
};

}  // namespace

std::span<const Command> app_dir_commands() { return kCommands; }

}  // namespace shell
