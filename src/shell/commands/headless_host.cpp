/*
 * Lets commands run without a window by using the constructing thread as the loop. Other threads
 * queue tasks, and run_until runs them in order until its condition holds; invoke_command
 * dispatches a call and then waits that way for the answer to reach a shared slot. The task queue
 * and the listeners have separate mutexes, and neither is held while a task, listener or on_emit
 * runs, so these may call back into the host.
 */
#include "shell/commands/headless_host.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/detached_process.h"
#include "shell/commands/command.h"

namespace shell {

HeadlessHost::HeadlessHost(AppContext context, std::vector<std::string> process_args)
    : context_(std::move(context)), args_(std::move(process_args)), loop_thread_(std::this_thread::get_id()) {}

bool HeadlessHost::is_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

bool HeadlessHost::run_on_loop(std::function<void()> task) {
  if (is_loop_thread()) {
    if (closed_) return false;
    // Runs at once, ahead of tasks still waiting in the queue.
    task();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that close_loop holds while clearing, so no task from another thread
    // can enter the queue after it was emptied.
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

void HeadlessHost::close_loop() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

void HeadlessHost::run_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    // The condition is tested without the queue lock, as it may take locks of its own.
    lock.unlock();
    if (done()) return;
    lock.lock();
    // The time limit makes done() get tested again even when its state changes without a task
    // being posted.
    wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return !tasks_.empty(); });
  }
}

bool HeadlessHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Handlers are copied out so that one may call listen or emit without deadlocking on the
  // listener lock.
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  if (!handlers.empty()) {
    // Invalid UTF-8 is replaced; the default handler would throw.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (auto& handler : handlers) handler(text);
  }
  if (on_emit) on_emit(event, payload);
  return true;
}

void HeadlessHost::listen(std::string_view event, std::function<void(const std::string& payload)> handler) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(std::string(event), std::move(handler));
}

void HeadlessHost::exit_process(int code) {
  // Flushed by hand, because std::_Exit runs no destructors or exit handlers and need not flush
  // streams.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::expected<void, std::string> HeadlessHost::restart_as(const std::vector<std::string>& argv) {
  if (auto started = platform::start_detached(argv); !started) return started;
  exit_process(0);
  return {};
}

namespace {

struct Slot {
  std::mutex mutex;
  std::optional<CommandOutcome> outcome;
};

class SlotReply : public ReplyChannel {
 public:
  SlotReply(HeadlessHost& host, std::shared_ptr<Slot> slot) : host_(host), slot_(std::move(slot)) {}
  void answer(CommandOutcome outcome) override {
    {
      // The outcome is stored before the empty task is posted, so the woken loop finds it. The
      // lock is released first, since the loop takes it to look.
      std::lock_guard lock(slot_->mutex);
      slot_->outcome = std::move(outcome);
    }
    // Wakes the waiting loop.
    (void)host_.run_on_loop([] {});
  }

 private:
  HeadlessHost& host_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace

CommandOutcome invoke_command(HeadlessHost& host, std::string name, nlohmann::json payload) {
  auto slot = std::make_shared<Slot>();
  CommandCall call;
  // Copied, not moved: the name is needed again for the not-found text.
  call.name = name;
  call.payload = std::move(payload);
  call.window_label = "main";
  call.local_origin = true;
  call.reply = std::make_unique<SlotReply>(host, slot);
  if (!dispatch_command(host, std::move(call))) return std::unexpected(command_not_found(name));
  host.run_until([&slot] {
    std::lock_guard lock(slot->mutex);
    return slot->outcome.has_value();
  });
  std::lock_guard lock(slot->mutex);
  // run_until returns only once the slot holds an outcome, so the dereference is valid. An
  // immediate command has already filled it before the wait begins.
  return std::move(*slot->outcome);
}

}  // namespace shell
