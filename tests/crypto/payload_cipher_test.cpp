/*
 * Checks HKDF and payload key derivation against fixed vectors, and AES-256-GCM sealing against
 * fixed outputs and by opening what was sealed. Inputs come from a byte-pattern generator, and
 * keys and nonces pass through hex text to become fixed-size arrays. The GCM table is shared: one
 * test walks it, while the piecewise and refusal tests pick rows by index, so its order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/digests.h"
#include "crypto/payload_cipher.h"
#include "crypto/payload_cipher_detail.h"
#include "test_bytes.h"

namespace {

using crypto::as_bytes;
using crypto::hex_lower;
using testing_bytes::from_hex;

// Byte i is start + step * i, cut to eight bits. With start 3 and step 7, byte 36 is 255 and byte
// 37 is 262, stored as 6.
crypto::Bytes counting(std::size_t n, std::uint8_t start, std::uint8_t step = 1) {
  crypto::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + step * i);
  return b;
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  // RFC 5869 appendix A.1-A.3 (first 32 bytes of each OKM; Node's hkdfSync gives the same).
  struct Case {
    crypto::Bytes ikm, salt, info;
    std::string okm;
  } cases[] = {
      {crypto::Bytes(22, 0x0b), counting(13, 0), counting(10, 0xf0),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {counting(80, 0), counting(80, 0x60), counting(80, 0xb0),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {crypto::Bytes(22, 0x0b), {}, {}, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    // The salt goes first here although the table lists ikm first; both are Bytes, so a swap would
    // still compile and only the digest would show it.
    auto okm = crypto::hkdf_sha256_32(c.salt, c.ikm, c.info);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex_lower(*okm), c.okm);
  }
}

TEST(PayloadKey, UsesTheBuiltInSaltAndTheAppId) {
  // Node: hkdfSync('sha256', bytes 0..63, 'lumo-pad-x7', 'app.example', 32)
  const auto signature = testing_bytes::array_from_hex<64>(hex_lower(counting(64, 0)));
  auto key = crypto::derive_payload_key(signature, "app.example");
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_lower(*key), "7388693e053e554353a18391213723fe2782b414634190e5cebcf3b02fa9ff93");
  // One changed letter in the app id must give another key, which shows that the id takes part in
  // the derivation.
  auto other = crypto::derive_payload_key(signature, "app.exampla");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *key);
}

// Key 0x40.., nonce 0xa0.., plaintext byte i = 7i + 3; ciphertext||tag from Node's
// createCipheriv('aes-256-gcm').
struct GcmCase {
  std::size_t length;
  std::string sealed;
};
const GcmCase kGcm[] = {
    {0, "de05a47d7ae64978e54243a6dd9b83b8"},
    {1, "d47b8812c244bf8fc5dff02cb71172d710"},
    {15, "d4851727fdcdb119422d08aedee25529a828967d71a76ba88c5a61333c67e1"},
    {16, "d4851727fdcdb119422d08aedee2559a2b45fc8b32b47823ff688ab3b5ae385a"},
    {17, "d4851727fdcdb119422d08aedee2559a9c20ae421be75829100d852091019553d4"},
    {100,
     "d4851727fdcdb119422d08aedee2559a9c6d744f63f91889496e575a2e0cab24b97d83bb3f5629b5f37881ae69d26285b116660e848f6f94"
     "51e20445d670602c44536bc8c1100c6dcd3d277ea00172c79220f80c450b1f5f9b8cf8d1ed17711d5b1ef27606e2d86fbf54f5883c1e4628"
     "2a5b318d"},
};

crypto::PayloadKey gcm_key() { return testing_bytes::array_from_hex<32>(hex_lower(counting(32, 0x40))); }
crypto::Nonce gcm_nonce() { return testing_bytes::array_from_hex<12>(hex_lower(counting(12, 0xa0))); }

TEST(AesGcm, MatchesNodeAndRoundTrips) {
  for (const auto& c : kGcm) {
    const auto plain = counting(c.length, 3, 7);
    // The caller sizes the output: ciphertext as long as the plaintext, then the tag. For length 0
    // the result is the tag alone.
    crypto::Bytes sealed(c.length + crypto::kTagSize);
    ASSERT_TRUE(crypto::encrypt_payload_into(plain, gcm_key(), gcm_nonce(), sealed));
    EXPECT_EQ(hex_lower(sealed), c.sealed) << c.length;
    auto back = crypto::decrypt_payload(sealed, gcm_key(), gcm_nonce());
    ASSERT_TRUE(back) << c.length;
    EXPECT_EQ(*back, plain);
  }
}

TEST(AesGcm, PiecewiseFeedingGivesTheSameBytes) {
  // Lengths above the library's int limit go in pieces; small pieces exercise the same loop.
  const auto plain = counting(100, 3, 7);
  // 7 splits 100 bytes into 14 pieces and a rest of 2, 99 leaves a single byte, 100 fits exactly
  // and 1000 exceeds the input.
  for (std::size_t chunk : {1u, 7u, 16u, 99u, 100u, 1000u}) {
    crypto::Bytes sealed(plain.size() + crypto::kTagSize);
    ASSERT_TRUE(crypto::detail::encrypt_in_chunks(plain, gcm_key(), gcm_nonce(), sealed, chunk));
    // Row 5 is the 100-byte case, so plain must keep the same length, start and step as that row.
    EXPECT_EQ(hex_lower(sealed), kGcm[5].sealed) << chunk;
    auto back = crypto::detail::decrypt_in_chunks(sealed, gcm_key(), gcm_nonce(), chunk);
    ASSERT_TRUE(back) << chunk;
    EXPECT_EQ(*back, plain);
  }
}

TEST(AesGcm, RefusesWhatDoesNotAuthenticate) {
  // Row 4 holds 17 ciphertext bytes and a 16-byte tag, so s[3] below changes ciphertext and
  // s.back() changes the tag. Cut by one byte, it is still longer than a tag.
  const auto sealed = from_hex(kGcm[4].sealed);
  auto other_nonce = gcm_nonce();
  other_nonce[11] ^= 1;
  auto other_key = gcm_key();
  other_key[0] ^= 0x80;
  struct Case {
    const char* name;
    crypto::Bytes sealed;
    crypto::PayloadKey key;
    crypto::Nonce nonce;
  } cases[] = {
      {"ciphertext byte", [&] { auto s = sealed; s[3] ^= 1; return s; }(), gcm_key(), gcm_nonce()},
      {"tag byte", [&] { auto s = sealed; s.back() ^= 1; return s; }(), gcm_key(), gcm_nonce()},
      {"truncated", crypto::Bytes(sealed.begin(), sealed.end() - 1), gcm_key(), gcm_nonce()},
      {"shorter than a tag", crypto::Bytes(15, 0), gcm_key(), gcm_nonce()},
      {"empty", {}, gcm_key(), gcm_nonce()},
      {"nonce", sealed, gcm_key(), other_nonce},
      {"key", sealed, other_key, gcm_nonce()},
  };
  for (const auto& c : cases) {
    auto r = crypto::decrypt_payload(c.sealed, c.key, c.nonce);
    ASSERT_FALSE(r) << c.name;
    // Input too short to hold a tag reports the same text as a wrong key or a changed byte, so
    // callers cannot tell the causes apart.
    EXPECT_EQ(r.error(), "authentication failed") << c.name;
  }
}

TEST(AesGcm, FreshNoncePerEncryption) {
  const auto plain = counting(32, 1);
  auto a = crypto::encrypt_payload(plain, gcm_key());
  auto b = crypto::encrypt_payload(plain, gcm_key());
  ASSERT_TRUE(a && b);
  // Under one key, a repeated nonce would turn equal plaintexts into equal sealed bytes.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->sealed, b->sealed);
  // The nonce is returned beside the sealed bytes, and opening them needs that same nonce.
  auto back = crypto::decrypt_payload(a->sealed, gcm_key(), a->nonce);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
}

}  // namespace
