// Command rows scan_app_dir and read_exe_version: the installer options page calls them to offer
// the main program and the excluded files, and to fill in the application version.
#include <array>

#include "installer/app_dir_scan.h"
#include "installer/pe_version.h"
#include "shell/command.h"
#include "shell/command_args.h"
// After command_args.h: json/node.h must come before writer.h, or -Wshadow takes json::Kind's
// enumerator Object for a shadow of json::Object.
#include "json/writer.h"

namespace shell {
namespace {

Answer run_scan_app_dir(const nlohmann::json& args, CommandContext&) {
  const ArgContext c{"scan_app_dir", args};
  auto app_dir = required_string(c, "appDir");
  if (!app_dir) return std::unexpected(app_dir.error());
  auto scan = installer::scan_app_dir(*app_dir);
  if (!scan) return std::unexpected(scan.error());
  json::Object answer = json::Object::object();
  answer["exeFiles"] = std::move(scan->exe_files);
  answer["allFiles"] = std::move(scan->all_files);
  return answer;
}

Answer run_read_exe_version(const nlohmann::json& args, CommandContext&) {
  const ArgContext c{"read_exe_version", args};
  auto exe_path = required_string(c, "exePath");
  if (!exe_path) return std::unexpected(exe_path.error());
  auto version = installer::read_exe_version(*exe_path);
  if (!version) return std::unexpected(version.error());
  return json::Object(std::move(*version));
}

constexpr std::array kCommands{
    Command{"scan_app_dir", run_scan_app_dir},
    Command{"read_exe_version", run_read_exe_version},
};

}  // namespace

std::span<const Command> app_dir_commands() { return kCommands; }

}  // namespace shell
