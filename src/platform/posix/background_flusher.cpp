/*
 * Runs fdatasync beside the writer: request raises a counter, run compares it with what it has
 * served, and finish stops and joins the thread.
 */
#include "platform/posix/background_flusher.h"

#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace platform {

namespace {

std::atomic<int>& background_flush_error() {
  static std::atomic<int> error{0};
  return error;
}

}  // namespace

void set_background_flush_error_for_testing(int error) { background_flush_error() = error; }

AtomicFileWriter::Flusher::Flusher(int file) : fd(file) { thread = std::thread([this] { run(); }); }

void AtomicFileWriter::Flusher::request() {
  {
    const std::lock_guard lock(mutex);
    ++requested;
  }
  wake.notify_one();
}

int AtomicFileWriter::Flusher::finish() {
  {
    const std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  thread.join();
  // Read without the lock, as the thread has been joined.
  return error;
}

void AtomicFileWriter::Flusher::run() {
  std::unique_lock lock(mutex);
  std::uint64_t served = 0;
  for (;;) {
    wake.wait(lock, [&] { return stop || requested != served; });
    // Stop wins over a waiting request, which is then not flushed here.
    if (stop) return;
    // Requests made during a flush merge: with 1 served and 4 requested, one more flush covers all
    // three.
    served = requested;
    // Released so that request never waits for the disk.
    lock.unlock();
    const int injected = background_flush_error().load();
    const int failed = injected != 0 ? injected : ::fdatasync(fd) == 0 ? 0 : errno;
    lock.lock();
    if (failed != 0 && error == 0) error = failed;
  }
}

}  // namespace platform
