#pragma once
// Canonical standard Base64 (RFC 4648 section 4 alphabet, "=" padding to a multiple of four,
// unused low bits zero, no white space).
//
// Why our own decoder: OpenSSL's decoders are lenient (they skip white space and line breaks and
// ignore non-zero unused bits), and the certificate and signature fields must be refused unless
// they are exactly canonical.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace crypto {

// Canonical Base64 of the bytes.
std::string encode_base64(ByteView bytes);

// Strict decoder. Fails with a short English description of the first fault:
// "invalid symbol {byte value} at offset {}", "invalid padding", "invalid length",
// "invalid last symbol {byte value} at offset {}" (non-zero unused bits).
std::expected<Bytes, std::string> decode_base64(std::string_view text);

// Exactly 32 bytes from canonical Base64. `field` names the value in the messages:
// "{field} Base64 is invalid: {decoder's description}" when decoding fails,
// "{field} must be canonical Base64 containing 32 bytes" when the length is wrong (or the text
// does not re-encode to itself).
std::expected<std::array<std::uint8_t, 32>, std::string> decode_base64_32(std::string_view text,
                                                                        std::string_view field);

// Exactly 64 bytes, with the same two messages; the field name is always "issuer signature".
std::expected<std::array<std::uint8_t, 64>, std::string> decode_base64_64(std::string_view text);

}  // namespace crypto
