/*
 * Finds a command by searching the groups in turn and runs it; an unknown name becomes a failure
 * answer, and the command's own answer is passed on unchanged.
 */
#include <array>

#include <fmt/format.h>

#include "shell/command.h"

namespace shell {

const Command* find_command(std::string_view name) {
  // This array holds only spans, so the pointer returned below refers to a group's own row, not to
  // this local.
  const std::array groups{package_commands(), inspect_commands(), store_commands(),
                          signing_commands(), installer_commands(), app_dir_commands()};
  for (const auto& group : groups) {
    for (const auto& command : group) {
      // Length first, then the bytes: the order the dispatcher matches names in.
      if (command.name.size() == name.size() && command.name == name) return &command;
    }
  }
  return nullptr;
}

Answer run_command(std::string_view name, const nlohmann::json& args, CommandContext& context) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::unexpected(fmt::format("Command {} not found", name));
  return command->run(args, context);
}

}  // namespace shell
