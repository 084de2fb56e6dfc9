#pragma once
// A text's bytes as the byte views the writers and readers take, without copying.

#include <cstdint>
#include <span>
#include <string_view>

namespace support {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace support
