#pragma once
// The command table: the program's 18 commands by name. Asynchronous commands decode their
// arguments on a runtime worker and hand their body to the blocking pool; immediate commands run
// on the loop thread.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/commands/host.h"

namespace shell {

// A decoded call, ready to run: the body with its values, giving the answer (nullopt only when
// the process ends instead, after the updated program was started).
using Body = std::function<std::optional<CommandOutcome>()>;

// A decoder's result: the body that hands the decoded arguments to `run` (moved, as a body runs
// once), or the decoding failure unchanged.
template <class Args, class Run>
std::expected<Body, std::string> body_with(std::expected<Args, std::string> args, Run run) {
  if (!args) return std::unexpected(std::move(args.error()));
  return [args = std::move(*args), run]() mutable -> std::optional<CommandOutcome> { return run(std::move(args)); };
}

enum class CommandKind {
  pooled,      // body on the blocking pool; a cancelled pool task answers the task-failure text
  // Body on the blocking pool too (it waits on the network, which must hold no runtime worker),
  // but without a task-failure text: a pool task cancelled before it ran drops the call unanswered,
  // as a dropped task is.
  own_answer,
  immediate,   // decoded and run on the loop thread before dispatch_command returns
};

struct Command {
  std::string_view name;
  CommandKind kind;
  // Decodes the arguments by key in declaration order: the body, or the first failure's text.
  std::expected<Body, std::string> (*decode)(const nlohmann::json& payload, Host& host);
  // "打包任务执行失败: " and the like; the runtime's description of the cancellation follows.
  std::string_view task_failure_prefix;
};

// Command rows, one group per file.
std::span<const Command> package_commands();    // pack_web_to_zemo
std::span<const Command> inspect_commands();    // verify_zemo, preview_zemo, inspect_zemo
std::span<const Command> store_commands();      // oauth_build_authorize_url, oauth_exchange_code, oauth_refresh_token, oauth_fetch_me, list_certificates
std::span<const Command> signing_commands();    // sign_zemo, pack_and_sign_zemo
std::span<const Command> installer_commands();  // build_nsis_installer, fetch_webview2_versions
std::span<const Command> app_dir_commands();    // scan_app_dir, read_exe_version
std::span<const Command> link_commands();       // brisolet_url_from_argv, oauth_deep_link_from_args
std::span<const Command> update_commands();     // check_for_updates

// The command of exactly this name (bytes and length), or nullptr. Costs one switch on the length
// and at most three comparisons; allocates nothing.
const Command* find_command(std::string_view name);

// The longest name that the not-found answer shows whole, in UTF-16 code units (what the page's
// String length counts). No command or operation comes near it; longer names are cut to their
// first kShownNameHead units, so that a huge name does not come back to the page whole.
inline constexpr std::size_t kShownNameLength = 64;
inline constexpr std::size_t kShownNameHead = 32;

// The answer to a call whose `name` no command or operation has: "Command {name} not found", the
// name as called; a name longer than kShownNameLength: "Command {head}… ({length} characters) not
// found", the head cut at a character, never inside one.
std::string command_not_found(std::string_view name);

// The same for a name known only by `head`, its first characters (at most kShownNameHead UTF-16
// code units of them, or the whole name), and its `length` in UTF-16 code units: the page bridge
// does not convert a long name in full.
std::string command_not_found(std::string_view head, std::size_t length);

class Runtime;

// The course of one asynchronous call on `runtime`: decode on a worker, run the body (on the pool
// for pooled commands), answer once.
void run_command_task(Runtime& runtime, Host& host, const Command& command, CommandCall call);

// dispatch_command on a given runtime (the program's own is `runtime()`).
bool dispatch_command(Runtime& runtime, Host& host, CommandCall call);

}  // namespace shell
