/*
 * Draws 16 random bytes and renders them as hyphenated hex text, after forcing the bits that mark
 * version and variant; a failed draw yields an error and no id.
 */
#include "store/request_id.h"

#include <fmt/format.h>

#include "platform/random_bytes.h"
#include "text/ascii.h"

namespace store {

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  // The masks keep the remaining random bits: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr const char* kHex = text::kLowerHexDigits;
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::expected<std::string, std::string> new_request_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = platform::random_bytes(bytes); !drawn) {
    return std::unexpected(fmt::format("生成签名请求 ID 失败: {}", drawn.error()));
  }
  return uuid_v4_text(bytes);
}

}  // namespace store
