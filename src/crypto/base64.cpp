#include "crypto/base64.h"

#include <fmt/format.h>

namespace crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a symbol of the standard alphabet, or -1.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_fixed(std::string_view text, std::string_view field) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected(fmt::format("{} Base64 is invalid: {}", field, bytes.error()));
  // The decoder is already strict; comparing the re-encoding keeps the canonical rule explicit.
  if (bytes->size() != N || encode_base64(*bytes) != text)
    return std::unexpected(fmt::format("{} must be canonical Base64 containing {} bytes", field, N));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::string encode_base64(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

std::expected<Bytes, std::string> decode_base64(std::string_view text) {
  // 1. Every byte must be a symbol or "="; white space and line breaks are faults like any other.
  std::size_t data_length = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (data_length == text.size()) data_length = i;
      continue;
    }
    if (symbol_value(c) < 0) return std::unexpected(fmt::format("invalid symbol {} at offset {}", c, i));
    if (data_length != text.size()) return std::unexpected("invalid padding");  // a symbol after "="
  }
  // 2. Whole groups of four, and a last group that can hold at least one byte.
  if (text.size() % 4 != 0 || data_length % 4 == 1) return std::unexpected("invalid length");
  // 3. Exactly the padding the last group needs.
  const std::size_t padding = text.size() - data_length;
  if (padding != (4 - data_length % 4) % 4) return std::unexpected("invalid padding");

  Bytes out;
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    acc = acc << 6 | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // 4. The bits of the last symbol that no byte uses must be zero.
  if (acc != 0) {
    const auto c = static_cast<unsigned char>(text[data_length - 1]);
    return std::unexpected(fmt::format("invalid last symbol {} at offset {}", c, data_length - 1));
  }
  return out;
}

std::expected<std::array<std::uint8_t, 32>, std::string> decode_base64_32(std::string_view text,
                                                                        std::string_view field) {
  return decode_fixed<32>(text, field);
}

std::expected<std::array<std::uint8_t, 64>, std::string> decode_base64_64(std::string_view text) {
  return decode_fixed<64>(text, "issuer signature");
}

}  // namespace crypto
