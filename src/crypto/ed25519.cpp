#include "crypto/ed25519.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace crypto {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_new() { return Bn(BN_new()); }

// Point decompression test of RFC 8032 section 5.1.3, reduced to what decides it: with y the
// 255 low bits reduced mod p, x^2 = (y^2 - 1) / (d y^2 + 1) must have a solution. The denominator
// is never 0 because -1/d is not a square. Euler's criterion decides the square.
// Returns false also when the big-number library cannot allocate (the caller then refuses the key).
bool is_curve_point(std::span<const std::uint8_t, 32> bytes) {
  std::uint8_t big_endian[32];
  for (std::size_t i = 0; i < 32; ++i) big_endian[i] = bytes[31 - i];
  big_endian[0] &= 0x7f;  // the sign bit of x is not part of y

  BnCtx ctx(BN_CTX_new());
  Bn p = bn_new(), d = bn_new(), y = bn_new(), y2 = bn_new(), u = bn_new(), v = bn_new(), w = bn_new(),
     e = bn_new(), t = bn_new();
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !w || !e || !t) return false;

  // p = 2^255 - 19
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  // d = -121665 / 121666 mod p
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_set_word(t.get(), 121665) || !BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get())) return false;

  if (!BN_bin2bn(big_endian, 32, y.get()) || !BN_nnmod(y.get(), y.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
  // u = y^2 - 1, v = d y^2 + 1
  if (!BN_one(t.get()) || !BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get()))
    return false;
  // w = u / v
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) || !BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get()))
    return false;
  if (BN_is_zero(w.get())) return true;  // x = 0
  // w^((p-1)/2) == 1
  if (!BN_sub(e.get(), p.get(), t.get()) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(w.get(), w.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(w.get());
}

}  // namespace

bool decompresses_to_point(std::span<const std::uint8_t, 32> bytes) { return is_curve_point(bytes); }

std::expected<Ed25519PublicKey, std::string> public_key_from_bytes(std::span<const std::uint8_t, 32> bytes) {
  if (!is_curve_point(bytes)) return std::unexpected(std::string(kCannotDecompress));
  Ed25519PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

bool verify_ed25519(const Ed25519PublicKey& key, ByteView message, std::span<const std::uint8_t, 64> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 takes no digest: the whole message goes to one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // 1 is the only success; 0 is a bad signature and negative values are errors.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace crypto
