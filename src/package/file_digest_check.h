#pragma once
// Checks that the bytes a pass reads of each file are the bytes whose digest the archive's header
// holds: a build tool still writing into the source folder can change a file between the read
// that planned the header and the read that fills the archive, without changing its size.
//
// The files are fed in archive order, each one whole. A long archive is hashed on a thread of
// its own: the caller's bytes are copied into a small ring and hashed there, so the pass that
// reads and writes goes on while they are hashed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "crypto/digests.h"

namespace package {

class FileDigestCheck {
 public:
  // `expected[i]`: the SHA-256 of file i's whole content. Without `own_thread`, or when neither
  // the ring nor a thread can be had, every piece is hashed on the caller's thread as it is fed.
  FileDigestCheck(const std::vector<crypto::Sha256>& expected, bool own_thread);
  FileDigestCheck(const FileDigestCheck&) = delete;
  FileDigestCheck& operator=(const FileDigestCheck&) = delete;
  ~FileDigestCheck();

  // The next `bytes` of file `file`; `ends_file` when they are its last (an empty file is fed
  // once, with no bytes). May wait for room in the ring.
  void feed(std::size_t file, std::span<const std::uint8_t> bytes, bool ends_file);
  // The first file, in archive order, found so far whose bytes do not match. Does not wait.
  std::optional<std::size_t> mismatch();
  // Waits until everything fed is hashed; the first file whose bytes do not match. Once.
  std::optional<std::size_t> finish();

 private:
  struct Segment {
    std::size_t file;
    std::size_t at;
    std::size_t length;
    bool ends_file;
  };
  struct Slot {
    std::size_t filled = 0;
    std::vector<Segment> segments;
  };

  void take(std::size_t file, std::span<const std::uint8_t> bytes, bool ends_file);
  void hand_over_open_slot();
  void run();
  std::uint8_t* slot_data(std::size_t index) { return storage_.get() + index * kSlotSize; }

  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = std::size_t{1} << 20;

  const std::vector<crypto::Sha256>* expected_;
  // Used only by the hashing side: the caller's thread without a worker, else the worker.
  std::optional<crypto::Sha256Stream> current_;
  std::optional<std::size_t> first_bad_;  // guarded by mutex_ when a worker runs

  std::unique_ptr<std::uint8_t[]> storage_;
  std::vector<Slot> slots_;
  bool slot_open_ = false;  // the caller is filling slot handed_ % kSlots
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_ = 0;
  std::uint64_t hashed_ = 0;
  bool stopping_ = false;
  bool threaded_ = false;  // a worker hashes; set before it can run, cleared once it is joined
  std::thread thread_;
};

}  // namespace package
