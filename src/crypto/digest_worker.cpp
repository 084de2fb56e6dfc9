/*
 * Hashes a stream in order through a ring of buffers, on a second thread if there is one. The
 * caller repeats next(), fill, hand_over(), then calls finish(). handed_ and hashed_ only grow;
 * their difference is the number of waiting slots, and each modulo the slot count gives an index.
 */
#include "crypto/digest_worker.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace crypto {

std::expected<std::unique_ptr<Sha256Worker>, std::string> Sha256Worker::start(std::size_t count, std::size_t size,
                                                                                bool own_thread) {
  std::unique_ptr<Sha256Worker> worker;
  try {
    worker.reset(new Sha256Worker);
    // With a single slot, the caller could not fill one buffer while another is being hashed.
    count = std::max<std::size_t>(count, 2);
    worker->storage_.reset(new std::uint8_t[count * size]);
    worker->slot_size_ = size;
    worker->lengths_.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足");
  }
  if (!own_thread) return worker;
  try {
    // Started last, because run() relies on the storage and lengths set above.
    worker->thread_ = std::thread([w = worker.get()] { w->run(); });
  } catch (const std::system_error&) {
    // No thread to be had (e.g. a process at its thread or address-space limit): hand_over
    // hashes on the caller's thread instead.
  }
  return worker;
}

Sha256Worker::~Sha256Worker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Worker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || hashed_ < handed_; });
    if (stopping_) return;  // dropped: what is left is not hashed
    const std::size_t index = static_cast<std::size_t>(hashed_ % lengths_.size());
    const std::size_t length = lengths_[index];
    // Hashing runs unlocked so the caller can go on filling. The slot stays reserved until hashed_
    // rises: with 2 slots, handed_ 2 and hashed_ 0, next() waits, then reuses slot 0.
    lock.unlock();
    digest_.update({slot(index), length});
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

std::span<std::uint8_t> Sha256Worker::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return handed_ - hashed_ < lengths_.size(); });
  return {slot(static_cast<std::size_t>(handed_ % lengths_.size())), slot_size_};
}

void Sha256Worker::hand_over(std::size_t length) {
  // Read without the lock, since only this method, on the caller's side, changes handed_.
  const std::size_t index = static_cast<std::size_t>(handed_ % lengths_.size());
  if (!thread_.joinable()) {
    digest_.update({slot(index), length});
    ++handed_;
    ++hashed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    lengths_[index] = length;
    ++handed_;
  }
  changed_.notify_all();
}

Sha256 Sha256Worker::finish() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return hashed_ == handed_; });
  }
  return digest_.finish();
}

}  // namespace crypto
