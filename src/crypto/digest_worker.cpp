#include "crypto/digest_worker.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace crypto {

std::expected<std::unique_ptr<Sha256Worker>, std::string> Sha256Worker::start(std::size_t count, std::size_t size) {
  std::unique_ptr<Sha256Worker> worker;
  try {
    worker.reset(new Sha256Worker);
    count = std::max<std::size_t>(count, 2);
    worker->buffers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) worker->buffers_.emplace_back(size);
    worker->lengths_.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected("内存不足");
  }
  try {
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
    const std::size_t slot = static_cast<std::size_t>(hashed_ % buffers_.size());
    const std::size_t length = lengths_[slot];
    lock.unlock();
    digest_.update({buffers_[slot].data(), length});
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

std::span<std::uint8_t> Sha256Worker::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return handed_ - hashed_ < buffers_.size(); });
  return buffers_[static_cast<std::size_t>(handed_ % buffers_.size())].span();
}

void Sha256Worker::hand_over(std::size_t length) {
  const std::size_t slot = static_cast<std::size_t>(handed_ % buffers_.size());
  if (!thread_.joinable()) {
    digest_.update({buffers_[slot].data(), length});
    ++handed_;
    ++hashed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    lengths_[slot] = length;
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
