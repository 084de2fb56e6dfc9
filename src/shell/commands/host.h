#pragma once
// What the command layer needs of the desktop shell, and the entry points the shell calls.
//
// The portable core (src/shell/) reaches windows and the page only through `Host`; a desktop
// back end (src/desktop/linux/) implements it, and headless tools and tests implement it too.
// Nothing here includes a GUI toolkit header.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct AppContext;

// The one answer of a call: the JSON value on success, one message string on failure.
using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

// Answers one call. `answer` is called exactly once, from any thread; the back end carries the
// answer to the page on its loop thread itself.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void answer(CommandOutcome outcome) = 0;
};

// One call of a backend command from the page.
struct CommandCall {
  std::string name;                 // the name exactly as called (may hold NUL; its length counts)
  nlohmann::json payload;           // the argument object; a binary value is a raw byte body
  std::string window_label;         // the calling window ("main")
  bool local_origin = false;        // true only when the calling page is the app's own scheme
  std::unique_ptr<ReplyChannel> reply;
};

enum class AttentionKind { critical, informational };

// The desktop shell as the core sees it. Every method may be called from any thread; window
// operations called off the loop are carried out on the loop. Callers ignore the results of the
// window operations and of `emit` (false = failed).
class Host {
 public:
  virtual ~Host() = default;

  // The configuration the shell was built from (read only).
  virtual const AppContext& app_context() const = 0;

  // Runs `task` on the loop thread: at once when called there, else posted. False when the loop
  // no longer takes tasks (the task has then not run and will not).
  virtual bool run_on_loop(std::function<void()> task) = 0;
  virtual bool is_loop_thread() const = 0;

  // Sends an event to every backend listener (at once, on the calling thread, before this
  // returns) and to the page (in emit order).
  virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Registers a backend listener; it gets each emitted payload as JSON text. Never removed.
  virtual void listen(std::string_view event, std::function<void(const std::string& payload)> handler) = 0;

  // Window operations by label.
  virtual bool window_exists(std::string_view label) = 0;
  // The labels of every open web-view window, in no particular order.
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool set_always_on_top(std::string_view label, bool on) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool set_focus(std::string_view label) = 0;
  virtual bool request_user_attention(std::string_view label, AttentionKind kind) = 0;

  // The arguments this process was started with, the program's path first, as raw bytes.
  virtual std::vector<std::string> process_args() = 0;
  // The deep-link facility's argument rule applied to a second launch's arguments (the program's
  // path first): when exactly one argument follows the path and it parses as a "brisolet" URL,
  // it becomes the current link and "deep-link://new-url" is emitted with it. No facility: no-op.
  virtual void deep_link_handle_args(const std::vector<std::string>& args) = 0;

  // Ends the process at once with `code`, without unwinding (live worker threads would abort a
  // normal exit). Only a test host returns from it.
  virtual void exit_process(int code) = 0;

  // Starts `argv` (the program's path first) as the next instance of this program, then ends this
  // process like exit_process(0). The single-instance claim is let go of first, so the new process
  // becomes the running instance instead of handing its launch back to this one. Returns only
  // when that cannot be done, with the reason (the claim is then kept, or taken back, and this
  // process goes on); a test host also returns after recording the call.
  virtual std::expected<void, std::string> restart_as(const std::vector<std::string>& argv) = 0;

  // The update command's memory of this start (a Host lives as long as its start): the offers
  // whose installer ran, so that one that failed is tried again only at a later start.
  // `note_update_installer_run` is true the first time for `offer`, false after.
  bool update_installer_ran_in_this_start(const std::string& offer) {
    std::lock_guard lock(update_tries_mutex_);
    return update_tries_.contains(offer);
  }
  bool note_update_installer_run(const std::string& offer) {
    std::lock_guard lock(update_tries_mutex_);
    return update_tries_.insert(offer).second;
  }

 private:
  std::mutex update_tries_mutex_;
  std::set<std::string> update_tries_;
};

// The command handler: true when `call.name` is one of the program's 18 commands (the call is
// then answered, now or later); false otherwise, and the call has not been answered (the back end
// then tries its own operations, else answers "Command {} not found" with the name as called).
// Called on the loop thread.
bool dispatch_command(Host& host, CommandCall call);

// The setup hook, once on the loop thread after the window "main" exists: forwards the launch's
// link arguments to the page and brings the window forward.
void setup_app(Host& host);

// The single-instance callback, on the loop thread, with the second launch's arguments (its
// program path first) and working folder (unused).
void on_second_instance(Host& host, std::vector<std::string> args, std::string cwd);

// Starts the command runtime (worker threads and the blocking pool). Optional: the first
// `dispatch_command` starts it otherwise. A thread that cannot be started is fatal.
void start_runtime();

}  // namespace shell
