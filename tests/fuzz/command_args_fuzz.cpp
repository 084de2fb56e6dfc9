// Fuzzes the argument decoding of every command with what a page may send: the input read as the
// call's JSON arguments, or, after a leading NUL byte, as a raw byte body. Only the decoding runs,
// no body. Never crashes; a refusal is the invalid-args text under the command's own name, and it
// can be written into the answer's JSON. The input is also looked up as a command name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app_context.h"
#include "shell/commands/command.h"
#include "shell/commands/headless_host.h"

namespace {

shell::HeadlessHost& host() {
  static shell::HeadlessHost* instance = [] {
    auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
    if (!context) std::abort();
    return new shell::HeadlessHost(std::move(*context), {"brisolet"});
  }();
  return *instance;
}

const std::vector<shell::Command>& every_command() {
  static const std::vector<shell::Command> commands = [] {
    std::vector<shell::Command> all;
    for (auto group : {shell::package_commands(), shell::inspect_commands(), shell::store_commands(),
                       shell::signing_commands(), shell::installer_commands(), shell::app_dir_commands(),
                       shell::link_commands(), shell::update_commands()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const shell::Command* found = shell::find_command(input); found != nullptr && found->name != input) std::abort();

  nlohmann::json payload;
  if (!input.empty() && input.front() == '\0') {
    payload = nlohmann::json::binary(std::vector<std::uint8_t>(data + 1, data + size));
  } else {
    payload = nlohmann::json::parse(input, nullptr, false);
    if (payload.is_discarded()) return 0;
  }
  for (const shell::Command& command : every_command()) {
    auto body = command.decode(payload, host());
    if (body) continue;
    const std::string prefix = "invalid args `";
    const std::string named = "` for command `" + std::string(command.name) + "`: ";
    if (!body.error().starts_with(prefix) || body.error().find(named) == std::string::npos) std::abort();
    (void)nlohmann::json(body.error()).dump();
  }
  return 0;
}
