/*
 * Turns hex text from test tables into byte vectors or fixed-size arrays, throwing
 * std::invalid_argument on a character outside 0-9 and a-f or on a wrong array length.
 */
#pragma once
// Hex literals for test tables.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "crypto/bytes.h"

namespace testing_bytes {

inline crypto::Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw std::invalid_argument("bad hex in test table");
  };
  crypto::Bytes out;
  // Testing i + 1 keeps the second digit in range; "4f" becomes 4 << 4 | 15, which is 79.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  // Checked before the copy, which would otherwise overrun out or leave zeros at its end.
  if (bytes.size() != N) throw std::invalid_argument("wrong length in test table");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace testing_bytes
