#pragma once
// Ed25519 public keys and signature verification (RFC 8032, plain cofactorless verification).
//
// Verification is OpenSSL's: canonical S is required, small-order keys and R are not rejected,
// and the whole message is hashed (no prehash, no context). OpenSSL does not check that 32 key
// bytes decompress to a curve point, so that check is our own (see public_key_from_bytes).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crypto/bytes.h"

namespace crypto {

// The exact text of the point-decompression failure; callers embed it in their own messages.
inline constexpr std::string_view kCannotDecompress = "Cannot decompress Edwards point";

// A public key whose 32 bytes are known to decompress to a curve point.
struct Ed25519PublicKey {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const Ed25519PublicKey&) const = default;
};

// True when the 32 bytes encode a point of the curve: y is taken modulo p (non-canonical y is
// allowed), the sign bit is cleared, and (y^2 - 1) / (d y^2 + 1) must be a square modulo p
// (x = 0 with the sign bit set is accepted).
bool decompresses_to_point(std::span<const std::uint8_t, 32> bytes);

// The key, or kCannotDecompress when the bytes are not a curve point.
std::expected<Ed25519PublicKey, std::string> public_key_from_bytes(std::span<const std::uint8_t, 32> bytes);

// True only when the signature verifies over the whole message. Any other outcome of the
// library (refusal, error, out of memory) counts as invalid.
bool verify_ed25519(const Ed25519PublicKey& key, ByteView message, std::span<const std::uint8_t, 64> signature);

}  // namespace crypto
