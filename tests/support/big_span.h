#pragma once
// A readable, never-touched mapping longer than 4 GiB, for the "field is too long" checks:
// the length is refused before any byte is read, so no memory is committed.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

class BigSpan {
 public:
  explicit BigSpan(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
  }
  ~BigSpan() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  BigSpan(const BigSpan&) = delete;
  BigSpan& operator=(const BigSpan&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::span<const std::uint8_t> view() const { return {data_, size_}; }

 private:
  std::size_t size_;
  const std::uint8_t* data_ = nullptr;
};

}  // namespace support
