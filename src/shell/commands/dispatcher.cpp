// The command handler: finds a call's command by its exact name and starts, runs or refuses it.
#include <array>
#include <memory>

#include <fmt/format.h>

#include "shell/commands/command.h"
#include "shell/app/fatal.h"
#include "shell/commands/page_message.h"
#include "shell/commands/runtime.h"

namespace shell {
namespace {

// Every row of every group, looked up once by name when the table is first used.
const Command& row(std::string_view name) {
  // Searches the groups in order and returns the address of the first match. Table keeps that
  // address for the rest of the program, so the groups must refer to rows that outlive this local
  // array.
  const std::array groups{package_commands(), inspect_commands(), store_commands(), signing_commands(),
                          installer_commands(), app_dir_commands(), link_commands(), update_commands()};
  for (const auto& group : groups) {
    for (const Command& command : group) {
      if (command.name == name) return command;
    }
  }
  // A name that no group holds is caught while Table is being built, at the first lookup of any
  // command, and not only when that command is called.
  fatal(fmt::format("command table has no row {}", name));
}

struct Table {
  const Command* sign_zemo = &row("sign_zemo");
  const Command* verify_zemo = &row("verify_zemo");
  const Command* inspect_zemo = &row("inspect_zemo");
  const Command* preview_zemo = &row("preview_zemo");
  const Command* scan_app_dir = &row("scan_app_dir");
  const Command* oauth_fetch_me = &row("oauth_fetch_me");
  const Command* pack_web_to_zemo = &row("pack_web_to_zemo");
  const Command* read_exe_version = &row("read_exe_version");
  const Command* list_certificates = &row("list_certificates");
  const Command* check_for_updates = &row("check_for_updates");
  const Command* pack_and_sign_zemo = &row("pack_and_sign_zemo");
  const Command* oauth_exchange_code = &row("oauth_exchange_code");
  const Command* oauth_refresh_token = &row("oauth_refresh_token");
  const Command* build_nsis_installer = &row("build_nsis_installer");
  const Command* brisolet_url_from_argv = &row("brisolet_url_from_argv");
  const Command* fetch_webview2_versions = &row("fetch_webview2_versions");
  const Command* oauth_deep_link_from_args = &row("oauth_deep_link_from_args");
  const Command* oauth_build_authorize_url = &row("oauth_build_authorize_url");
};

const Table& table() {
  // Initialisation of a local static runs once even if several threads arrive together, and the
  // table is const afterwards, so lookups need no lock.
  static const Table instance;
  return instance;
}

// The first of `candidates` whose name equals `name` byte for byte.
template <class... Rows>
const Command* first_equal(std::string_view name, Rows... candidates) {
  // The fold below tries the candidates from left to right; once found is set, the remaining names
  // are no longer compared. It stays null when none match.
  const Command* found = nullptr;
  ((found == nullptr && candidates->name == name ? (found = candidates, 0) : 0), ...);
  return found;
}

// Gives up the channel after the first answer, so a later call does nothing. No lock guards the
// pointer, so two calls must not overlap.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::unique_ptr<ReplyChannel> reply) : reply_(std::move(reply)) {}
  void operator()(CommandOutcome outcome) {
    if (reply_) reply_->answer(std::move(outcome));
    reply_.reset();
  }

 private:
  std::unique_ptr<ReplyChannel> reply_;
};

}  // namespace

const Command* find_command(std::string_view name) {
  // The byte length picks the few rows worth comparing: "scan_app_dir" has 12 bytes and is
  // compared with the three rows of case 12. A new command needs both a Table member and a place
  // in the case of its exact length, or it is never found.
  const Table& t = table();
  // The rows of one length, in the order they are tried.
  switch (name.size()) {
    case 9: return first_equal(name, t.sign_zemo);
    case 11: return first_equal(name, t.verify_zemo);
    case 12: return first_equal(name, t.inspect_zemo, t.preview_zemo, t.scan_app_dir);
    case 14: return first_equal(name, t.oauth_fetch_me);
    case 16: return first_equal(name, t.pack_web_to_zemo, t.read_exe_version);
    case 17: return first_equal(name, t.list_certificates, t.check_for_updates);
    case 18: return first_equal(name, t.pack_and_sign_zemo);
    case 19: return first_equal(name, t.oauth_exchange_code, t.oauth_refresh_token);
    case 20: return first_equal(name, t.build_nsis_installer);
    case 22: return first_equal(name, t.brisolet_url_from_argv);
    case 23: return first_equal(name, t.fetch_webview2_versions);
    case 25: return first_equal(name, t.oauth_deep_link_from_args, t.oauth_build_authorize_url);
    default: return nullptr;
  }
}

// The length is in UTF-16 units, not bytes. Within the limit, head must already be the whole name,
// since it is printed without an ellipsis.
std::string command_not_found(std::string_view head, std::size_t length) {
  if (length <= kShownNameLength) return fmt::format("Command {} not found", head);
  return fmt::format("Command {}… ({} characters) not found", head, length);
}

std::string command_not_found(std::string_view name) {
  // Counted in UTF-16 units, so a two-byte "é" counts as one and a four-byte emoji as two.
  const std::size_t units = utf16_length(name);
  if (units <= kShownNameLength) return command_not_found(name, units);
  // The head: the longest start of at most kShownNameHead units. A character's units count at its
  // lead byte, so the cut falls before one, between characters.
  std::size_t head = 0;
  while (head < name.size() && utf16_length(name.substr(0, head + 1)) <= kShownNameHead) ++head;
  // The full count is passed along with the cut head; being over the limit, it selects the form
  // with the ellipsis.
  return command_not_found(name.substr(0, head), units);
}

// Works in three steps: decode on a worker, run the body on the pool, answer on a worker. The
// tasks outlive this call, so the runtime, host and command are held by reference and must live
// longer than they do; the reply is shared because both pool callbacks need it.
void run_command_task(Runtime& rt, Host& host, const Command& command, CommandCall call) {
  auto reply = std::make_shared<AnswerOnce>(std::move(call.reply));
  auto payload = std::make_shared<nlohmann::json>(std::move(call.payload));
  rt.spawn([&rt, &host, &command, reply, payload]() mutable {
    auto body = command.decode(*payload, host);
    // The payload is freed before the body runs, so the body must own whatever it took from the
    // arguments.
    payload.reset();
    // A decoding failure is answered straight from the worker and takes up no pool thread.
    if (!body) {
      (*reply)(std::unexpected(std::move(body.error())));
      return;
    }
    // The body runs on a pool thread; the answer goes back through a worker, so that this task
    // holds no thread while it waits.
    auto shared_body = std::make_shared<Body>(std::move(*body));
    rt.pool().submit(
        [&rt, reply, shared_body]() mutable {
          auto outcome = std::make_shared<std::optional<CommandOutcome>>((*shared_body)());
          // Releases the body and what it captured before the answer is scheduled.
          shared_body.reset();
          // An empty outcome means that no answer is sent from here.
          if (!*outcome) return;
          rt.spawn([reply, outcome] { (*reply)(std::move(**outcome)); });
        },
        [&rt, &command, reply](std::string_view description) {
          // For this kind a failure of the task is not reported through the reply.
          if (command.kind == CommandKind::own_answer) return;
          // The two parts are joined with nothing between them, so the prefix must bring its own
          // separator.
          auto text = fmt::format("{}{}", command.task_failure_prefix, description);
          rt.spawn([reply, text = std::move(text)]() mutable { (*reply)(std::unexpected(std::move(text))); });
        });
  });
}

// True means the name was recognised, not that the command succeeded: a decoding failure also
// returns true, with the error as its answer.
bool dispatch_command(Runtime& rt, Host& host, CommandCall call) {
  const Command* command = find_command(call.name);
  // The call was taken by value, so its reply channel is destroyed here unanswered; the caller
  // needs its own means of reporting the unknown name.
  if (command == nullptr) return false;
  // An immediate command is decoded and run on the calling thread before this returns, so a slow
  // one would hold up the loop.
  if (command->kind == CommandKind::immediate) {
    AnswerOnce reply(std::move(call.reply));
    auto body = command->decode(call.payload, host);
    if (!body) {
      reply(std::unexpected(std::move(body.error())));
    } else if (auto outcome = (*body)()) {
      reply(std::move(*outcome));
    }
    return true;
  }
  // The row belongs to the static table's groups, so the reference stays good after this function
  // returns.
  run_command_task(rt, host, *command, std::move(call));
  return true;
}

bool dispatch_command(Host& host, CommandCall call) { return dispatch_command(runtime(), host, std::move(call)); }

void start_runtime() { (void)runtime(); }

}  // namespace shell
