#pragma once
// The payload key and cipher of signed containers: HKDF-SHA256 (RFC 5869) and AES-256-GCM
// (NIST SP 800-38D) with a 12-byte nonce, no associated data and a 16-byte tag appended to the
// ciphertext. Lengths above the library's int limit are fed in chunks.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace crypto {

using PayloadKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kTagSize = 16;

// HKDF-SHA256 with an explicit salt; for known-answer tests and for derive_payload_key.
// Fails only when the library fails ("HKDF-SHA256 failed").
std::expected<PayloadKey, std::string> hkdf_sha256_32(ByteView salt, ByteView input_key, ByteView info);

// The payload key: HKDF-SHA256 with the built-in salt (settings::kPayloadKeySalt), the 64
// signature bytes as input key material and the App ID's bytes as info; 32 bytes of output.
std::expected<PayloadKey, std::string> derive_payload_key(std::span<const std::uint8_t, 64> signature,
                                                          std::string_view app_id);

// A fresh nonce from the operating system's generator; fails (no fallback) with
// "random generator failed" when the generator fails.
std::expected<Nonce, std::string> random_nonce();

// Encrypts `plaintext` into `out`, which must be exactly plaintext.size() + kTagSize bytes:
// ciphertext first, tag last. Fails with "AES-GCM encryption failed".
std::expected<void, std::string> encrypt_payload_into(ByteView plaintext, const PayloadKey& key, const Nonce& nonce,
                                                      std::span<std::uint8_t> out);

struct EncryptedPayload {
  Bytes sealed;  // ciphertext followed by the tag
  Nonce nonce;
};

// Encrypts with a fresh nonce from random_nonce().
std::expected<EncryptedPayload, std::string> encrypt_payload(ByteView plaintext, const PayloadKey& key);

// Decrypts ciphertext-plus-tag. Fails with the cipher's description, which carries no detail:
// "authentication failed" (wrong key or nonce, altered bytes, or fewer than 16 bytes), or
// "out of memory" when the plaintext cannot be held.
// The container reader puts "AES-GCM 解密失败: " in front.
std::expected<Bytes, std::string> decrypt_payload(ByteView sealed, const PayloadKey& key, const Nonce& nonce);

using Tag = std::array<std::uint8_t, kTagSize>;

// AES-256-GCM over a payload that passes in pieces, for files larger than memory: each `update`
// turns `in` into as many bytes at `out` (which may be `in` itself), in order. Sealing ends with
// the tag; opening ends with the tag check, and no caller may trust the bytes before it passed.
// Failures of the library give false (sealing: "AES-GCM encryption failed"; opening:
// "authentication failed", the texts of the whole-buffer forms).
class PayloadCipherStream {
 public:
  static std::expected<PayloadCipherStream, std::string> seal(const PayloadKey& key, const Nonce& nonce);
  static std::expected<PayloadCipherStream, std::string> open(const PayloadKey& key, const Nonce& nonce);

  bool update(ByteView in, std::uint8_t* out);
  std::expected<Tag, std::string> finish_seal();
  // True when the tag authenticates everything passed through `update`.
  bool finish_open(const Tag& tag);

 private:
  struct Context;
  struct Free {
    void operator()(Context* context) const;
  };
  PayloadCipherStream(Context* context, bool sealing) : context_(context), sealing_(sealing) {}
  std::unique_ptr<Context, Free> context_;
  bool sealing_ = true;
};

}  // namespace crypto
