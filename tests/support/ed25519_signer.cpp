/*
 * Derives a public key or a signature from a 32-byte seed with OpenSSL, rebuilding the private key
 * on each call and freeing it on return. Both functions abort on an OpenSSL failure or an
 * unexpected length, so a returned array is complete.
 */
#include "support/ed25519_signer.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace support {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr private_key(std::span<const std::uint8_t, 32> seed) {
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  if (!key) std::abort();  // a test fixture cannot go on without its key
  return key;
}

}  // namespace

std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  auto key = private_key(seed);
  std::array<std::uint8_t, 32> out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) std::abort();
  return out;
}

std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t> message) {
  auto key = private_key(seed);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> out{};
  std::size_t length = out.size();
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
  // digest here. The message goes in whole, as this algorithm has no update step.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 || length != out.size())
    std::abort();
  return out;
}

}  // namespace support
