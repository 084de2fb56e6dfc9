/*
 * Works out the header length limit in force and its text from one process-wide override, which
 * starts at zero, meaning none.
 */
#include "package/archive/archive_limits.h"

#include <algorithm>

#include <fmt/format.h>

namespace package {
namespace {

std::uint32_t& test_limit() {
  static std::uint32_t limit = 0;
  return limit;
}

}  // namespace

std::uint32_t header_length_limit() {
  // The minimum lets an override lower the limit but not raise it past kMaxHeaderLength.
  return test_limit() == 0 ? kMaxHeaderLength : std::min(test_limit(), kMaxHeaderLength);
}

std::string header_limit_text() {
  constexpr std::uint32_t kMiB = std::uint32_t{1} << 20;
  const std::uint32_t limit = header_length_limit();
  if (limit % kMiB == 0) return fmt::format("{} MiB", limit / kMiB);
  return fmt::format("{} 字节", limit);
}

void set_header_length_limit_for_testing(std::uint32_t limit) { test_limit() = limit; }

}  // namespace package
