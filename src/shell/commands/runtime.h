#pragma once
// The command runtime: a few asynchronous worker threads (Asio) that decode calls and answer
// them, and a bounded blocking pool of its own that runs the command bodies, so a long body never
// holds the window's loop thread or a worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace shell {

// The description of a pool item cancelled before it ran, handed to its cancel callback.
inline constexpr std::string_view kCancelledBeforeRun = "task cancelled before it ran: the command runtime is shutting down";

// Runs blocking jobs on at most `max_threads` threads, started as needed; idle threads end after a
// while. Each item runs once, or, when the pool shuts down before it started, its `cancelled`
// callback runs instead (on the thread that calls `shutdown`, or at once in `submit` afterwards).
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  // Shuts down and waits for the running items to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> run, std::function<void(std::string_view)> cancelled);
  // Takes no more items and cancels every queued one. Running items go on to their end.
  void shutdown();
  // True on a thread of any BlockingPool.
  static bool on_pool_thread();

 private:
  struct Item {
    std::function<void()> run;
    std::function<void(std::string_view)> cancelled;
  };
  void worker();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Item> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t pool_threads);
  // Stops the workers and waits for them (the program's own runtime is never destroyed).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread, detached.
  void spawn(std::function<void()> task);
  BlockingPool& pool() { return pool_; }
  // True on a worker thread of any Runtime.
  static bool on_worker_thread();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  BlockingPool pool_;
  std::vector<std::thread> workers_;
};

// The program's runtime, started on first use and never destroyed.
Runtime& runtime();

}  // namespace shell
