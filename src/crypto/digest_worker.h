#pragma once
// SHA-256 of a stream, taken on a thread of its own while the caller's thread encrypts, decrypts,
// reads or writes the same bytes. On one core SHA-256 is the slowest step of writing and of
// verifying a signed container (about half the speed of AES-256-GCM), so the two run side by side
// instead of one after the other.
//
// The worker owns a small ring of buffers. The caller takes the next one, fills it and hands it
// over; the worker hashes the buffers in the order they were handed over. A buffer handed over
// may still be read by the caller (not written) until the caller takes the next one, since the
// ring is never shorter than two.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/digests.h"

namespace crypto {

class Sha256Worker {
 public:
  // `count` buffers (at least two) of `size` bytes each. Fails with "内存不足" when the buffers
  // cannot be had. Without `own_thread` (for streams too short to repay starting a thread), or
  // when no thread can be started, every buffer is hashed on the caller's thread as it is handed
  // over: slower, never wrong.
  static std::expected<std::unique_ptr<Sha256Worker>, std::string> start(std::size_t count, std::size_t size,
                                                                         bool own_thread = true);

  Sha256Worker(const Sha256Worker&) = delete;
  Sha256Worker& operator=(const Sha256Worker&) = delete;
  // Stops the thread; a digest not finished is dropped.
  ~Sha256Worker();

  // The next buffer to fill, of the full size: waits until the worker is done with it.
  std::span<std::uint8_t> next();
  // Hands over the first `length` bytes of the buffer `next` gave last.
  void hand_over(std::size_t length);
  // Waits until every buffer handed over is hashed; the digest of them all, in order. Once.
  Sha256 finish();

 private:
  Sha256Worker() = default;
  void run();

  std::uint8_t* slot(std::size_t index) { return storage_.get() + index * slot_size_; }

  // One plain block for the whole ring, left uninitialised. Not page-aligned on purpose: the
  // allocator then keeps a freed block of this size for the next run, where an aligned request
  // (always a little larger) would be given fresh pages, costly to touch first, every time.
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t slot_size_ = 0;
  std::vector<std::size_t> lengths_;
  Sha256Stream digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_ = 0;  // buffers handed over so far
  std::uint64_t hashed_ = 0;  // of those, hashed so far
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace crypto
