#pragma once
// A Host for tests: a loop thread of its own that runs posted tasks, windows that exist by label,
// and a record of every window operation, emit and answer with the thread it happened on.

#include <chrono>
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

namespace shell_test {

class FakeHost : public shell::Host {
 public:
  struct Op {
    std::string what;  // "on-top", "off-top", "show", "unminimize", "focus", "attention", "emit <event> <payload>"
    std::string label;
    std::thread::id thread;
  };

  explicit FakeHost(std::vector<std::string> args = {"brisolet"}) : args_(std::move(args)) {
    context_ = *shell::build_app_context(shell::EmbeddedAssetTable{});
    // An update round meets another at once, unless a test waits.
    context_.settings.updater.round_wait = std::chrono::milliseconds(0);
    loop_ = std::thread([this] { loop(); });
  }
  ~FakeHost() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    loop_.join();
  }

  std::vector<std::string> windows{"main"};
  bool accepting = true;  // false: run_on_loop refuses, as after the loop ended

  // Another program identifier (its data folder's name): set before any call.
  void set_identifier(std::string identifier) { context_.settings.identifier = std::move(identifier); }

  // How long an update round waits for another round of the user: set before any call.
  void set_update_round_wait(std::chrono::milliseconds wait) { context_.settings.updater.round_wait = wait; }

  std::thread::id loop_id() const { return loop_.get_id(); }

  // Runs `task` on the loop thread and waits for it.
  void on_loop(const std::function<void()>& task) {
    std::mutex done_mutex;
    std::condition_variable done;
    bool finished = false;
    post([&] {
      task();
      std::lock_guard lock(done_mutex);
      finished = true;
      done.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done.wait(lock, [&] { return finished; });
  }

  std::vector<Op> ops() {
    std::lock_guard lock(record_mutex_);
    return ops_;
  }
  // Waits until `pred(ops())` holds, at most `limit`.
  bool wait_ops(const std::function<bool(const std::vector<Op>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred(ops())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred(ops());
  }
  int exit_code = -1;

  const shell::AppContext& app_context() const override { return context_; }
  bool run_on_loop(std::function<void()> task) override {
    if (!accepting) return false;
    if (is_loop_thread()) {
      task();
      return true;
    }
    post(std::move(task));
    return true;
  }
  bool is_loop_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    record("emit " + std::string(event) + " " + payload.dump(), "");
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(record_mutex_);
      auto [first, last] = listeners_.equal_range(std::string(event));
      for (auto it = first; it != last; ++it) handlers.push_back(it->second);
    }
    for (auto& handler : handlers) handler(payload.dump());
    return true;
  }
  void listen(std::string_view event, std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(record_mutex_);
    listeners_.emplace(std::string(event), std::move(handler));
  }
  bool window_exists(std::string_view label) override {
    for (const auto& window : windows) {
      if (window == label) return true;
    }
    return false;
  }
  std::vector<std::string> window_labels() override { return windows; }
  bool set_always_on_top(std::string_view label, bool on) override { return record(on ? "on-top" : "off-top", label); }
  bool show(std::string_view label) override { return record("show", label); }
  bool unminimize(std::string_view label) override { return record("unminimize", label); }
  bool set_focus(std::string_view label) override { return record("focus", label); }
  bool request_user_attention(std::string_view label, shell::AttentionKind kind) override {
    return record(kind == shell::AttentionKind::informational ? "attention" : "attention-critical", label);
  }
  std::vector<std::string> process_args() override { return args_; }
  void deep_link_handle_args(const std::vector<std::string>& args) override {
    if (args.size() == 2 && args[1].starts_with("brisolet:")) emit("deep-link://new-url", nlohmann::ordered_json::array({args[1]}));
  }
  void exit_process(int code) override { exit_code = code; }
  // Records the command line and ends as the real hosts do (exit code 0), unless `restart_refusal`
  // is set: then it refuses with that text and goes on.
  std::expected<void, std::string> restart_as(const std::vector<std::string>& argv) override {
    if (!restart_refusal.empty()) return std::unexpected(restart_refusal);
    {
      std::lock_guard lock(record_mutex_);
      restarted_with = argv;
    }
    exit_process(0);
    return {};
  }
  std::string restart_refusal;
  std::vector<std::string> restarted_with;  // read once the exit code is set

 private:
  bool record(std::string what, std::string_view label) {
    std::lock_guard lock(record_mutex_);
    ops_.push_back(Op{std::move(what), std::string(label), std::this_thread::get_id()});
    return true;
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  shell::AppContext context_;
  std::vector<std::string> args_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::mutex record_mutex_;
  std::vector<Op> ops_;
  std::multimap<std::string, std::function<void(const std::string&)>> listeners_;
  std::thread loop_;
};

}  // namespace shell_test
