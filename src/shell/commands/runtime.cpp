/*
 * Runs short tasks on a fixed set of io_context workers and blocking jobs on a pool that grows on
 * demand. The pool's queue, thread count, idle count and stop flag are shared under one mutex.
 * Jobs and cancel callbacks run with that mutex released, so they may call submit themselves.
 */
#include "shell/commands/runtime.h"

#include <chrono>
#include <exception>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "shell/app/fatal.h"

namespace shell {
namespace {

thread_local bool tls_pool_thread = false;
thread_local bool tls_worker_thread = false;

// Idle pool threads live this long before they end.
constexpr auto kIdleLifetime = std::chrono::seconds(10);

template <class Body>
std::thread start_thread(std::string_view what, Body body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    fatal(fmt::format("unable to start a {} thread: {}", what, error.what()));
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  shutdown();
  std::unique_lock lock(mutex_);
  // Pool threads are detached and cannot be joined, so the count falling to zero is the sign that
  // none still uses this object.
  ended_.wait(lock, [this] { return threads_ == 0; });
}

bool BlockingPool::on_pool_thread() { return tls_pool_thread; }

void BlockingPool::submit(std::function<void()> run, std::function<void(std::string_view)> cancelled) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    cancelled(kCancelledBeforeRun);
    return;
  }
  queue_.push_back(Item{std::move(run), std::move(cancelled)});
  // Comparing with the queue's length counts jobs that a woken thread has not taken yet: with one
  // idle thread and two queued jobs, 1 >= 2 fails and a second thread starts if the limit allows.
  if (idle_ >= queue_.size() || threads_ >= max_threads_) {
    wake_.notify_one();
    return;
  }
  // Counted before the unlock, so that parallel submits cannot pass the limit and the destructor
  // waits for a thread still starting.
  ++threads_;
  lock.unlock();
  start_thread("blocking pool", [this] { worker(); }).detach();
}

void BlockingPool::shutdown() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (Item& item : dropped) item.cancelled(kCancelledBeforeRun);
}

void BlockingPool::worker() {
  tls_pool_thread = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke || queue_.empty()) {
        // Idle for long enough, or shutting down with nothing left to run.
        --threads_;
        // Notified under the lock: the destructor cannot leave its wait, and so destroy ended_,
        // until the mutex is free.
        ended_.notify_all();
        return;
      }
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item.run();
    // Destroys what the job captured while the lock is free, and before this thread may go idle.
    item = Item{};
    lock.lock();
  }
}

Runtime::Runtime(std::size_t workers, std::size_t pool_threads)
    : guard_(asio::make_work_guard(io_)), pool_(pool_threads) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(start_thread("command runtime", [this] {
      tls_worker_thread = true;
      io_.run();
    }));
  }
}

Runtime::~Runtime() {
  // Without the guard and with the context stopped, run() returns in each worker; tasks still
  // queued are not run.
  guard_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

bool Runtime::on_worker_thread() { return tls_worker_thread; }

Runtime& runtime() {
  // Never destroyed: the process ends with _exit while its threads still run.
  static Runtime* instance = [] {
    // May be 0 when unknown. The result is held between 2 and 4 workers: 0 or 1 core gives 2, 3
    // gives 3, 16 gives 4.
    const unsigned cores = std::thread::hardware_concurrency();
    // Workers only decode and answer; every body, network waits included, runs on the pool,
    // sized for several parallel builds.
    return new Runtime(cores < 2 ? 2 : (cores > 4 ? 4 : cores), 32);
  }();
  return *instance;
}

}  // namespace shell
