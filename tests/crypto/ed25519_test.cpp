#include <gtest/gtest.h>

#include <string>

#include "crypto/ed25519.h"
#include "test_bytes.h"

namespace {

using testing_bytes::array_from_hex;
using testing_bytes::from_hex;

struct Vector {
  const char* name;
  std::string public_key;
  std::string message;
  std::string signature;
  bool valid;
};

// RFC 8032 section 7.1 TEST 1-3, then edge vectors of the cofactorless rule that OpenSSL follows.
const Vector kVectors[] = {
    {"rfc8032 test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
     true},
    {"rfc8032 test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
     true},
    {"rfc8032 test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
     true},
    // Test 2's signature over another message.
    {"wrong message", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "73",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
     false},
    // Test 1 with S + L: the same point equation holds, but S is not below the group order.
    {"non-canonical S", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
     false},
    // Small-order key (the identity) with R = identity and S = 0: [0]B - [k]A = R for every
    // message. The plain rule accepts it; a "strict" verifier would not.
    {"small-order key", "0100000000000000000000000000000000000000000000000000000000000000", "0102",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     true},
    // The same with the key's y written as p + 1 (taken mod p) and with the sign bit set: both
    // decode to the identity, and the plain rule hashes the key bytes as given.
    {"non-canonical small-order key", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "0102",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     true},
    {"small-order key with sign bit", "0100000000000000000000000000000000000000000000000000000000000080", "0102",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     true},
    // R must equal the encoding byte for byte: R written as p + 1 is refused.
    {"non-canonical R", "0100000000000000000000000000000000000000000000000000000000000000", "0102",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f0000000000000000000000000000000000000000000000000000000000000000",
     false},
};

TEST(Ed25519, VerifiesByThePlainRule) {
  for (const auto& v : kVectors) {
    auto key = crypto::public_key_from_bytes(array_from_hex<32>(v.public_key));
    ASSERT_TRUE(key) << v.name;
    EXPECT_EQ(crypto::verify_ed25519(*key, from_hex(v.message), array_from_hex<64>(v.signature)), v.valid) << v.name;
  }
}

TEST(Ed25519, PointDecompression) {
  struct Case {
    const char* name;
    std::string bytes;
    bool point;
  } cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"identity with sign bit", "0100000000000000000000000000000000000000000000000000000000000080", true},
      {"y = 0 (order 4)", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = p - 1 (order 2)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p, taken mod p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
      {"rfc8032 test 1 key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 2 with sign bit", "0200000000000000000000000000000000000000000000000000000000000080", false},
      {"y = 7", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = p + 2, taken mod p", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
  };
  for (const auto& c : cases) {
    const auto bytes = array_from_hex<32>(c.bytes);
    EXPECT_EQ(crypto::decompresses_to_point(bytes), c.point) << c.name;
    auto key = crypto::public_key_from_bytes(bytes);
    EXPECT_EQ(key.has_value(), c.point) << c.name;
    if (!key) {
      EXPECT_EQ(key.error(), "Cannot decompress Edwards point");
    }
  }
}

}  // namespace
