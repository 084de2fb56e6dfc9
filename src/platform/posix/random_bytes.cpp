/*
 * Fills a buffer from the kernel's random source and, on top of that, draws 8 bytes for a name
 * tag, whose printed form the last function recognises.
 */
#include "platform/random_bytes.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/random.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/system_error.h"

namespace platform {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A call may deliver fewer bytes than asked, so each round requests only the rest.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> random_name_tag() {
  std::array<std::uint8_t, 8> tag{};
  if (auto drawn = random_bytes(tag); !drawn) return std::unexpected(drawn.error());
  // Two digits a byte, zero-padded (10 gives "0a"), so 8 bytes make 16 characters.
  return fmt::format("{:02x}", fmt::join(tag, ""));
}

bool is_random_name_tag(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace platform
