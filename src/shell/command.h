#pragma once
// The command table: every backend command by name, with its wrapper that decodes the JSON
// arguments by key and runs the body.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.h"

namespace shell {

// A command's answer: the JSON value on success, one message on failure.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

struct CommandContext {
  EventSink& events;
};

struct Command {
  std::string_view name;
  // `args` is the JSON object of camelCase arguments.
  Answer (*run)(const nlohmann::json& args, CommandContext& context);
};

// Command rows, one group per file.
std::span<const Command> package_commands();    // pack_web_to_zemo
std::span<const Command> inspect_commands();    // verify_zemo, preview_zemo, inspect_zemo
std::span<const Command> store_commands();      // oauth_build_authorize_url, oauth_exchange_code, oauth_refresh_token, oauth_fetch_me, list_certificates
std::span<const Command> signing_commands();    // sign_zemo, pack_and_sign_zemo
std::span<const Command> installer_commands();  // build_nsis_installer, fetch_webview2_versions
std::span<const Command> app_dir_commands();    // scan_app_dir, read_exe_version

// Finds a command by exact name, or nullptr.
const Command* find_command(std::string_view name);

// Runs `name`; a name that matches no command answers "Command {} not found" (the name as called).
Answer run_command(std::string_view name, const nlohmann::json& args, CommandContext& context);

}  // namespace shell
