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

std::expected<Body, std::string> decode_scan_app_dir(const nlohmann::json& args, Host&) {
  const ArgContext c{"scan_app_dir", args};
  auto app_dir = required_path(c, "appDir");
  if (!app_dir) return std::unexpected(app_dir.error());
  return [app_dir = std::move(*app_dir)]() -> CommandOutcome {
    auto scan = installer::scan_app_dir(app_dir);
    if (!scan) return std::unexpected(scan.error());
    json::Object answer = json::Object::object();
    answer["exeFiles"] = std::move(scan->exe_files);
    answer["allFiles"] = std::move(scan->all_files);
    return answer;
  };
}

std::expected<Body, std::string> decode_read_exe_version(const nlohmann::json& args, Host&) {
  const ArgContext c{"read_exe_version", args};
  auto exe_path = required_path(c, "exePath");
  if (!exe_path) return std::unexpected(exe_path.error());
  return [exe_path = std::move(*exe_path)]() -> CommandOutcome {
    auto version = installer::read_exe_version(exe_path);
    if (!version) return std::unexpected(version.error());
    return json::Object(std::move(*version));
  };
}

constexpr std::array kCommands{
    Command{"scan_app_dir", CommandKind::pooled, &decode_scan_app_dir, "扫描目录任务执行失败: "},
    Command{"read_exe_version", CommandKind::pooled, &decode_read_exe_version, "任务执行失败: "},
};

}  // namespace

std::span<const Command> app_dir_commands() { return kCommands; }

}  // namespace shell
