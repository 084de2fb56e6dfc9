#pragma once
// The flushes of a large output to disk while it is still being written.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file_write.h"

namespace platform {

// Flushes the writer's file to disk on a thread of its own each time the writer asks, while the
// writer goes on writing. Keeps the first failure: the system reports a failed write-back only
// once per open file, so a failure seen here would otherwise be lost to the flush in commit.
struct AtomicFileWriter::Flusher {
  explicit Flusher(int file);

  void request();
  // Waits for a flush under way and stops; the first failure's errno, or 0.
  int finish();

 private:
  void run();

  int fd;
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t requested = 0;
  bool stop = false;
  int error = 0;
  std::thread thread;
};

}  // namespace platform
