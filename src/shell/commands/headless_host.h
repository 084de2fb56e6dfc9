#pragma once
// A Host without windows, for headless tools and tests: the thread that makes it is its loop
// thread, posted tasks run while `run_until` waits, events go to an optional callback, window
// operations fail (there is no window), and ending the process is std::_Exit.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/app_context.h"
#include "shell/commands/host.h"

namespace shell {

class HeadlessHost : public Host {
 public:
  HeadlessHost(AppContext context, std::vector<std::string> process_args);

  // Called for every emit, on the emitting thread (after the backend listeners).
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> on_emit;

  // Runs posted tasks on this (the loop) thread until `done()` holds.
  void run_until(const std::function<bool()>& done);
  // Stops taking tasks: later run_on_loop calls answer false.
  void close_loop();

  const AppContext& app_context() const override { return context_; }
  bool run_on_loop(std::function<void()> task) override;
  bool is_loop_thread() const override;
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void listen(std::string_view event, std::function<void(const std::string& payload)> handler) override;
  bool window_exists(std::string_view) override { return false; }
  std::vector<std::string> window_labels() override { return {}; }
  bool set_always_on_top(std::string_view, bool) override { return false; }
  bool show(std::string_view) override { return false; }
  bool unminimize(std::string_view) override { return false; }
  bool set_focus(std::string_view) override { return false; }
  bool request_user_attention(std::string_view, AttentionKind) override { return false; }
  std::vector<std::string> process_args() override { return args_; }
  void deep_link_handle_args(const std::vector<std::string>&) override {}
  void exit_process(int code) override;
  // There is no single-instance claim here: the program is started detached.
  std::expected<void, std::string> restart_as(const std::vector<std::string>& argv) override;

 private:
  AppContext context_;
  std::vector<std::string> args_;
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  std::mutex listeners_mutex_;
  std::multimap<std::string, std::function<void(const std::string&)>, std::less<>> listeners_;
};

// Calls one command as the page would, on the host's loop thread, and waits for its answer. A name
// that is not one of the program's commands answers "Command {} not found".
CommandOutcome invoke_command(HeadlessHost& host, std::string name, nlohmann::json payload);

}  // namespace shell
