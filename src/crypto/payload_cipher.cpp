/*
 * Encrypts and decrypts payloads with AES-256-GCM and derives their keys with HKDF-SHA256, both
 * through OpenSSL. The whole-buffer functions and the piecewise stream share one setup step and
 * one update loop. Sealing runs final and then reads the tag; opening must set the expected tag
 * before final, which compares it. Key and nonce are fixed when a context is made, so a stream
 * serves one payload and its finish call comes last.
 */
#include "crypto/payload_cipher.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "build_settings.h"
#include "crypto/payload_cipher_detail.h"
#include "platform/random_bytes.h"

namespace crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_*Update takes an int length; 1 GiB pieces keep every call well inside it.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Two init calls: the first picks the cipher, the second loads key and nonce. The nonce length is
// set between them, since the library must know it before it reads the nonce. A null result means
// a step failed, so callers test it before use.
CipherCtx new_gcm(const PayloadKey& key, const Nonce& nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return ctx;
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                         : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      (encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data())
               : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data())) != 1)
    ctx.reset();
  return ctx;
}

// Runs EVP_{En,De}cryptUpdate over `in` in pieces of at most `chunk` bytes into `out`.
bool update_in_chunks(EVP_CIPHER_CTX* ctx, bool encrypt, ByteView in, std::uint8_t* out, std::size_t chunk) {
  // The cap keeps the cast of piece to int in range. A chunk of 0 would give pieces of 0 bytes and
  // never end, so callers must rule it out. With chunk 16, 40 bytes go as 16, 16 and 8; empty
  // input skips the loop and succeeds.
  chunk = std::min(chunk, kChunk);
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t piece = std::min(chunk, in.size() - done);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(piece));
    // GCM is a stream mode: every byte in gives one byte out at once.
    if (ok != 1 || static_cast<std::size_t>(written) != piece) return false;
    done += piece;
  }
  return true;
}

}  // namespace

namespace detail {

std::expected<void, std::string> encrypt_in_chunks(ByteView plaintext, const PayloadKey& key, const Nonce& nonce,
                                                   std::span<std::uint8_t> out, std::size_t chunk) {
  constexpr std::string_view kFailed = "AES-GCM encryption failed";
  // The size must match exactly because the tag is written right behind the ciphertext: 100
  // plaintext bytes need 116 in out, and an empty plaintext still needs 16.
  if (out.size() != plaintext.size() + kTagSize || chunk == 0) return std::unexpected(std::string(kFailed));
  auto ctx = new_gcm(key, nonce, true);
  if (!ctx || !update_in_chunks(ctx.get(), true, plaintext, out.data(), chunk)) return std::unexpected(std::string(kFailed));
  int final_length = 0;
  // Final adds no bytes in GCM, so the tag can go to the same address. The tag exists only after
  // final, which fixes the order of the two calls.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_length) != 1 || final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out.data() + plaintext.size()) != 1)
    return std::unexpected(std::string(kFailed));
  return {};
}

std::expected<Bytes, std::string> decrypt_in_chunks(ByteView sealed, const PayloadKey& key, const Nonce& nonce,
                                                    std::size_t chunk) {
  // The cipher's description carries no detail: which byte was wrong is not knowable.
  constexpr std::string_view kFailed = "authentication failed";
  // Exactly 16 bytes is a valid length, the tag of an empty payload. Anything shorter would make
  // the subtraction below wrap round to a huge size.
  if (sealed.size() < kTagSize || chunk == 0) return std::unexpected(std::string(kFailed));
  const ByteView ciphertext = sealed.first(sealed.size() - kTagSize);
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + ciphertext.size(), kTagSize);
  Bytes plain;
  try {
    plain.resize(ciphertext.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
  auto ctx = new_gcm(key, nonce, false);
  if (!ctx || !update_in_chunks(ctx.get(), false, ciphertext, plain.data(), chunk) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return std::unexpected(std::string(kFailed));
  int final_length = 0;
  std::uint8_t scratch[16];
  // Only this check authenticates the plaintext. By now plain already holds decrypted bytes, so it
  // is returned after success alone.
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &final_length) != 1) return std::unexpected(std::string(kFailed));
  return plain;
}

}  // namespace detail

// Never constructed: the pointer really is an EVP_CIPHER_CTX and is cast back before use, which
// keeps OpenSSL's types out of the header.
struct PayloadCipherStream::Context {};

void PayloadCipherStream::Free::operator()(Context* context) const {
  EVP_CIPHER_CTX_free(reinterpret_cast<EVP_CIPHER_CTX*>(context));
}

std::expected<PayloadCipherStream, std::string> PayloadCipherStream::seal(const PayloadKey& key, const Nonce& nonce) {
  auto ctx = new_gcm(key, nonce, true);
  if (!ctx) return std::unexpected("AES-GCM encryption failed");
  // Ownership passes to the stream, whose own deleter frees the context from here on.
  return PayloadCipherStream(reinterpret_cast<Context*>(ctx.release()), true);
}

std::expected<PayloadCipherStream, std::string> PayloadCipherStream::open(const PayloadKey& key, const Nonce& nonce) {
  auto ctx = new_gcm(key, nonce, false);
  if (!ctx) return std::unexpected("authentication failed");
  return PayloadCipherStream(reinterpret_cast<Context*>(ctx.release()), false);
}

bool PayloadCipherStream::update(ByteView in, std::uint8_t* out) {
  // The context carries the cipher's position from call to call, so a payload may be split at any
  // point and gives the same bytes as in one go.
  return update_in_chunks(reinterpret_cast<EVP_CIPHER_CTX*>(context_.get()), sealing_, in, out, kChunk);
}

std::expected<Tag, std::string> PayloadCipherStream::finish_seal() {
  auto* ctx = reinterpret_cast<EVP_CIPHER_CTX*>(context_.get());
  Tag tag{};
  int final_length = 0;
  std::uint8_t scratch[16];
  if (!sealing_ || EVP_EncryptFinal_ex(ctx, scratch, &final_length) != 1 || final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1)
    return std::unexpected("AES-GCM encryption failed");
  return tag;
}

bool PayloadCipherStream::finish_open(const Tag& tag) {
  auto* ctx = reinterpret_cast<EVP_CIPHER_CTX*>(context_.get());
  Tag copy = tag;  // the library's parameter is not const
  int final_length = 0;
  std::uint8_t scratch[16];
  // The order matters: direction, expected tag, then final, which compares it with the tag
  // computed over the data.
  return !sealing_ && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), copy.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, scratch, &final_length) == 1;
}

std::expected<PayloadKey, std::string> hkdf_sha256_32(ByteView salt, ByteView input_key, ByteView info) {
  PayloadKey out{};
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) return std::unexpected("HKDF-SHA256 failed");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!ctx) return std::unexpected("HKDF-SHA256 failed");
  char digest[] = "SHA256";
  // OSSL_PARAM wants non-const pointers; the library only reads these buffers. An empty span
  // may have no data pointer, which the library refuses even with length 0.
  std::uint8_t empty = 0;
  auto ptr = [&empty](ByteView b) { return b.empty() ? &empty : const_cast<std::uint8_t*>(b.data()); };
  auto* salt_ptr = ptr(salt);
  auto* key_ptr = ptr(input_key);
  auto* info_ptr = ptr(info);
  // These entries hold pointers, not copies, so digest, empty and the inputs must live until the
  // derive call returns. Length 0 for the digest name lets the library measure the string. No mode
  // is given, so HKDF runs its default, extract then expand.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_ptr, salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_ptr, input_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_ptr, info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::unexpected("HKDF-SHA256 failed");
  return out;
}

// Deterministic, so the key can be derived again from signature and App ID. Changing the salt or
// swapping the inputs' roles gives other keys, and payloads sealed before no longer open.
std::expected<PayloadKey, std::string> derive_payload_key(std::span<const std::uint8_t, 64> signature,
                                                          std::string_view app_id) {
  return hkdf_sha256_32(as_bytes(settings::kPayloadKeySalt), signature, as_bytes(app_id));
}

std::expected<Nonce, std::string> random_nonce() {
  Nonce nonce{};
  // The program's one random source; a failure is reported, never replaced by a weaker source.
  if (!platform::random_bytes(nonce)) return std::unexpected("random generator failed");
  return nonce;
}

std::expected<void, std::string> encrypt_payload_into(ByteView plaintext, const PayloadKey& key, const Nonce& nonce,
                                                      std::span<std::uint8_t> out) {
  return detail::encrypt_in_chunks(plaintext, key, nonce, out, kChunk);
}

// The nonce travels in the result because decryption needs the same one. Each call draws a new
// one, since reusing a nonce under one key breaks GCM's secrecy and its tag.
std::expected<EncryptedPayload, std::string> encrypt_payload(ByteView plaintext, const PayloadKey& key) {
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  EncryptedPayload result;
  result.nonce = *nonce;
  try {
    result.sealed.resize(plaintext.size() + kTagSize);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
  if (auto r = encrypt_payload_into(plaintext, key, *nonce, result.sealed); !r) return std::unexpected(r.error());
  return result;
}

std::expected<Bytes, std::string> decrypt_payload(ByteView sealed, const PayloadKey& key, const Nonce& nonce) {
  return detail::decrypt_in_chunks(sealed, key, nonce, kChunk);
}

}  // namespace crypto
