#pragma once
// A page-aligned byte buffer for file reads and writes, made once and reused for every piece:
// its bytes are left uninitialised (no zero fill for memory the next read overwrites anyway).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace platform {

inline constexpr std::size_t kPageSize = 4096;

class IoBuffer {
 public:
  // Throws std::bad_alloc when the memory cannot be had, as any allocation.
  explicit IoBuffer(std::size_t size)
      : data_(new (std::align_val_t{kPageSize}) std::uint8_t[size]), size_(size) {}

  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageSize}); }
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace platform
