#pragma once
// SHA-256 digests and hex text: the content digest text is "sha256:" followed by 64 lower-case
// hex digits. Each conversion succeeds exactly or fails with one message; none trims or repairs.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace crypto {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of the bytes. Any length, including lengths above 4 GiB.
Sha256 sha256(ByteView bytes);

// SHA-256 over bytes that arrive in pieces: the digest of all pieces in order, as `sha256` of
// their concatenation would give it. Move-only; `finish` ends the stream.
class Sha256Stream {
 public:
  Sha256Stream();
  void update(ByteView bytes);
  Sha256 finish();

 private:
  struct Context;
  struct Free {
    void operator()(Context* context) const;
  };
  std::unique_ptr<Context, Free> context_;
};

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(ByteView bytes);

// Lower-case hex text, two digits per byte, high nibble first; empty for no bytes.
std::string hex_lower(ByteView bytes);

// Reads a digest text: an optional "sha256:" prefix (lower case only, removed once), then exactly
// 64 hex digits of either case. Gives "sha256:" and the digits in lower case.
// Fails with "无效的 SHA-256 哈希".
std::expected<std::string, std::string> normalize_sha256_hash(std::string_view text);

// Hex text to bytes, digits of either case. An odd length or any non-ASCII byte fails with
// "无效的十六进制长度"; the first pair that is not two hex digits fails with "无效的十六进制字符".
std::expected<Bytes, std::string> decode_hex(std::string_view text);

}  // namespace crypto
