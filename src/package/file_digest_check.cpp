/*
 * Takes the SHA-256 of each file as its bytes are fed and compares it with the planned one,
 * keeping the index of the first file that differs. With a worker, feed copies bytes into the open
 * slot, hand_over_open_slot passes it on and run gives its segments to take; without one, feed
 * calls take directly. The counters handed_ and hashed_, guarded by mutex_, say which slots belong
 * to which thread. finish comes after the last feed and ends the worker.
 */
#include "package/file_digest_check.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace package {

FileDigestCheck::FileDigestCheck(const std::vector<crypto::Sha256>& expected, bool own_thread) : expected_(&expected) {
  if (!own_thread) return;
  try {
    storage_.reset(new std::uint8_t[kSlots * kSlotSize]);
    slots_.resize(kSlots);
    for (auto& slot : slots_) slot.segments.reserve(64);
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::bad_alloc&) {
    storage_.reset();  // hashed on the caller's thread instead
  } catch (const std::system_error&) {
    storage_.reset();
  }
}

// After finish the thread is already joined and nothing is left to do. Otherwise the worker is
// told to stop, and handed-over slots it has not begun are dropped unhashed.
FileDigestCheck::~FileDigestCheck() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FileDigestCheck::take(std::size_t file, std::span<const std::uint8_t> bytes, bool ends_file) {
  if (!current_) current_.emplace();
  current_->update(bytes);
  if (!ends_file) return;
  const bool matches = current_->finish() == (*expected_)[file];
  current_.reset();
  if (matches) return;
  // The lock is needed only with a worker, because mismatch can read first_bad_ from the caller's
  // thread meanwhile.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (threaded_) lock.lock();
  if (!first_bad_) first_bad_ = file;  // files come in order: the first found is the first
}

void FileDigestCheck::feed(std::size_t file, std::span<const std::uint8_t> bytes, bool ends_file) {
  if (!threaded_) {
    take(file, bytes, ends_file);
    return;
  }
  std::size_t at = 0;
  // The body runs at least once, so an empty file still leaves a segment of length 0 whose
  // ends_file makes take compare its digest.
  do {
    if (!slot_open_) {
      std::unique_lock lock(mutex_);
      // With handed_ at 4 and hashed_ at 0 all four slots are taken; once hashed_ is 1, slot 4 % 4
      // = 0 is free again.
      changed_.wait(lock, [&] { return handed_ - hashed_ < kSlots; });
      Slot& slot = slots_[handed_ % kSlots];
      slot.filled = 0;
      slot.segments.clear();
      slot_open_ = true;
    }
    const std::size_t index = static_cast<std::size_t>(handed_ % kSlots);
    Slot& slot = slots_[index];
    const std::size_t n = std::min(bytes.size() - at, kSlotSize - slot.filled);
    if (n != 0) std::memcpy(slot_data(index) + slot.filled, bytes.data() + at, n);
    at += n;
    // Only the file's last segment carries ends_file: 1.5 MiB fed into an empty slot gives 1 MiB
    // without it, then 0.5 MiB with it.
    slot.segments.push_back({file, slot.filled, n, ends_file && at == bytes.size()});
    slot.filled += n;
    if (slot.filled == kSlotSize) hand_over_open_slot();
  } while (at < bytes.size());
}

void FileDigestCheck::hand_over_open_slot() {
  {
    std::lock_guard lock(mutex_);
    ++handed_;
  }
  slot_open_ = false;
  changed_.notify_all();
}

void FileDigestCheck::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || hashed_ < handed_; });
    // Stopping goes before pending slots, so finish sets stopping_ only once hashed_ has caught up
    // with handed_.
    if (stopping_) return;
    const std::size_t index = static_cast<std::size_t>(hashed_ % kSlots);
    lock.unlock();
    for (const Segment& segment : slots_[index].segments) {
      take(segment.file, {slot_data(index) + segment.at, segment.length}, segment.ends_file);
    }
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

std::optional<std::size_t> FileDigestCheck::mismatch() {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (threaded_) lock.lock();
  return first_bad_;
}

std::optional<std::size_t> FileDigestCheck::finish() {
  if (!threaded_) return first_bad_;
  // A partly filled slot is unknown to the worker until it is handed over, so its bytes would
  // otherwise go unchecked.
  if (slot_open_) hand_over_open_slot();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return hashed_ == handed_; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  threaded_ = false;
  storage_.reset();
  return first_bad_;
}

}  // namespace package
