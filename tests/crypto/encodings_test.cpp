/*
 * Pins down the text encodings that the crypto code accepts and produces: SHA-256 digests,
 * lower-case hex, the normal form of a hash string, and strict Base64. The refusal tables matter
 * most, since they fix both what is rejected and the exact error text. In them a byte sequence has
 * one accepted Base64 spelling, while hex digits are read in either case and come out in lower
 * case.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/base64.h"
#include "crypto/digests.h"
#include "test_bytes.h"

namespace {

using crypto::as_bytes;
using testing_bytes::from_hex;

// The digits of `lower` below in upper case, so one constant tests both case folding and the
// length limits.
const std::string kDigits64 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// The 56-byte input leaves no room in its 64-byte block for the padding bit and the 8-byte length,
// so it exercises the second padding block.
TEST(Sha256, PublishedDigests) {
  struct Case {
    std::string input;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::sha256_hex(as_bytes(c.input)), c.hex) << c.input;
}

TEST(HexLower, WritesTwoLowerDigitsPerByte) {
  EXPECT_EQ(crypto::hex_lower({}), "");
  EXPECT_EQ(crypto::hex_lower(from_hex("00ff7fa0")), "00ff7fa0");
  // Written as numbers and not through from_hex, so the letters are tested without that helper.
  // The 9 must keep its leading zero.
  const std::uint8_t high[] = {0xAB, 0xCD, 0x09};
  EXPECT_EQ(crypto::hex_lower(high), "abcd09");
}

// At most one "sha256:" is removed, and exactly 64 hex digits must then remain. The result carries
// the prefix whether or not the input had it.
TEST(NormalizeSha256Hash, AcceptsAndRefuses) {
  const std::string lower = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    std::string input;
    std::string expected;  // empty: refused
  } cases[] = {
      {kDigits64, lower},                                   // bare upper-case digits
      {"sha256:" + kDigits64, lower},                       // prefix, upper-case digits
      {lower, lower},                                       // already normal
      {"SHA256:" + kDigits64, ""},                          // prefix case matters: 71 characters remain
      {kDigits64.substr(1), ""},                            // 63 digits
      {kDigits64 + "0", ""},                                // 65 digits
      {" " + kDigits64, ""},                                // white space is not trimmed
      {kDigits64 + "\n", ""},
      {"sha256:sha256:" + kDigits64, ""},                   // only one prefix is removed
      {"sha256:", ""},
      {"", ""},
      {kDigits64.substr(0, 63) + "g", ""},                  // not a hex digit
      {"sha256:" + kDigits64.substr(0, 62) + "\xc3\xa9", ""},  // 64 bytes, not digits
  };
  for (const auto& c : cases) {
    auto r = crypto::normalize_sha256_hash(c.input);
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), "无效的 SHA-256 哈希");
    } else {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, c.expected);
    }
  }
}

// Length and ASCII are checked before digits, and both faults share the length message. That is
// why "é0", three bytes in UTF-8, reports a length error and "zz0g" a character error.
TEST(DecodeHex, BytesAndMessages) {
  struct Case {
    std::string input;
    std::string bytes_hex;
    std::string error;
  } cases[] = {
      {"", "", ""},
      {"00ff", "00ff", ""},
      {"ABcd", "abcd", ""},
      {"abc", "", "无效的十六进制长度"},
      {"0g", "", "无效的十六进制字符"},
      {"zz0g", "", "无效的十六进制字符"},
      {"00\xc3\xa9", "", "无效的十六进制长度"},    // even length, but not ASCII
      {"\xc3\xa9\xc3", "", "无效的十六进制长度"},  // odd and not ASCII
      {"é0", "", "无效的十六进制长度"},
  };
  for (const auto& c : cases) {
    auto r = crypto::decode_hex(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.input;
      // Compared through hex_lower, so upper-case input is expected in lower case.
      EXPECT_EQ(crypto::hex_lower(*r), c.bytes_hex);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    }
  }
}

// The inputs cover each remainder modulo 3: one byte left over gives two padding signs, two give
// one, none gives no padding.
TEST(Base64, EncodesRfc4648Vectors) {
  struct Case {
    std::string input, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::encode_base64(as_bytes(c.input)), c.encoded);
    auto back = crypto::decode_base64(c.encoded);
    ASSERT_TRUE(back) << c.encoded;
    EXPECT_EQ(crypto::as_text(*back), c.input);
  }
}

// Symbols are reported as decimal byte values and offsets count from 0. In "Zh==" two symbols
// carry 12 bits for one byte, so the low four bits of the second must be zero: 'g' is 32 and
// passes, 'h' is 33 and is refused.
TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
  struct Case {
    std::string input, error;
  } cases[] = {
      {"Zm9v\n", "invalid symbol 10 at offset 4"},
      {"Zm 9v", "invalid symbol 32 at offset 2"},
      {"Zm-v", "invalid symbol 45 at offset 2"},  // URL-safe alphabet
      {"Zm_v", "invalid symbol 95 at offset 2"},
      {"Zg", "invalid length"},                   // padding left out
      {"Zm8", "invalid length"},
      {"Z===", "invalid length"},                 // one symbol cannot make a byte
      {"Zg=", "invalid length"},
      {"Zg=a", "invalid padding"},                // symbol after padding
      {"Zm8==", "invalid length"},
      {"Zm9v====", "invalid padding"},
      {"Zh==", "invalid last symbol 104 at offset 1"},  // unused bits set
      {"Zm9=", "invalid last symbol 57 at offset 2"},
  };
  for (const auto& c : cases) {
    auto r = crypto::decode_base64(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// Two kinds of failure are kept apart: text that does not decode passes on the decoder's reason,
// and text that decodes to the wrong size gets the "must be canonical" message.
TEST(Base64, FixedLengthFields) {
  const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  auto ok = crypto::decode_base64_32(key, "certificate public key");
  ASSERT_TRUE(ok);
  EXPECT_EQ(crypto::hex_lower(*ok), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

  // 31, 32 and 33 bytes all encode to 44 characters, so the text length cannot tell them apart;
  // the decoded size has to be checked.
  const std::string thirty_one = crypto::encode_base64(crypto::Bytes(31, 7));
  const std::string thirty_three = crypto::encode_base64(crypto::Bytes(33, 7));
  struct Case {
    std::string input, error;
  } cases[] = {
      {thirty_one, "certificate public key must be canonical Base64 containing 32 bytes"},
      {thirty_three, "certificate public key must be canonical Base64 containing 32 bytes"},
      {"", "certificate public key must be canonical Base64 containing 32 bytes"},
      {key.substr(0, 43), "certificate public key Base64 is invalid: invalid length"},
      {"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
       "certificate public key Base64 is invalid: invalid symbol 95 at offset 13"},
      {"11qYAYKxCrfVS/7TyWQHOg7hcvPa\npiMlrwIaaPcHURo=",
       "certificate public key Base64 is invalid: invalid symbol 10 at offset 28"},
      {key + "\n", "certificate public key Base64 is invalid: invalid symbol 10 at offset 44"},
      {"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=",
       "certificate public key Base64 is invalid: invalid last symbol 112 at offset 42"},
  };
  for (const auto& c : cases) {
    auto r = crypto::decode_base64_32(c.input, "certificate public key");
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error);
  }

  const std::string sig = crypto::encode_base64(crypto::Bytes(64, 0x5a));
  // 64 bytes are 21 groups of three and one byte over: 22 groups of four characters, the last
  // ending in two padding signs.
  ASSERT_EQ(sig.size(), 88u);
  EXPECT_TRUE(sig.ends_with("=="));
  EXPECT_TRUE(crypto::decode_base64_64(sig));
  // A good 32-byte value, so only the size is wrong here.
  auto short_sig = crypto::decode_base64_64(key);
  ASSERT_FALSE(short_sig);
  EXPECT_EQ(short_sig.error(), "issuer signature must be canonical Base64 containing 64 bytes");
  // Dropping one padding sign leaves 87 characters, which fails in the decoder before the size is
  // looked at.
  auto bad_sig = crypto::decode_base64_64(sig.substr(0, 87));
  ASSERT_FALSE(bad_sig);
  EXPECT_EQ(bad_sig.error(), "issuer signature Base64 is invalid: invalid length");
}

}  // namespace
