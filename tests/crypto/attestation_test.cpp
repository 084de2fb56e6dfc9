/*
 * Checks certificate attestations from four sides: verification against a root key, building of
 * the signed message, comparison with an expected identity, and the JSON writer and reader. Most
 * tests are tables: each case starts from a good value, applies one change, and expects either
 * success or an exact error text. Cases with two faults pin down which check runs first, so
 * reordering checks in the library breaks them even if each check still works.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/attestation.h"
#include "crypto/base64.h"
#include "crypto/digests.h"
#include "support/big_span.h"
#include "support/test_attestation.h"

namespace {

using crypto::CertificateAttestation;
using support::make_attestation;
using support::sign_attestation;

// Seed of a root that the built-in check does not accept. The 30 bytes not listed are zero.
constexpr std::array<std::uint8_t, 32> kOtherRootSeed = {0x77, 0x66};

// Encodes `length` bytes that start with `prefix` and are zero after it: base64_of({1}, 31) is 01
// followed by 30 zero bytes. The prefix must not be longer than `length`, because the copy does
// not check.
std::string base64_of(std::initializer_list<std::uint8_t> prefix, std::size_t length) {
  crypto::Bytes b(length, 0);
  std::copy(prefix.begin(), prefix.end(), b.begin());
  return crypto::encode_base64(b);
}

// Cases that change a field without signing again also leave a stale signature, yet expect the
// message of the earlier check that fails first. Only when the changed field passes those checks,
// as with the executable name or the issued time, does the signature error appear. The case that
// expired in 2000 passes once signed again: this check does not compare the expiry with the clock.
TEST(AttestationRootCheck, FirstFailureInOrder) {
  // No curve point has this y, but the text is good Base64 of 32 bytes, so it gets past the
  // encoding and length checks and fails only at decompression.
  const std::string not_a_point = base64_of({0x02}, 32);  // y = 2
  struct Case {
    const char* name;
    std::function<void(CertificateAttestation&)> change;
    std::string error;  // empty: passes
  } cases[] = {
      {"valid", [](auto&) {}, ""},
      {"expired long ago", [](auto& a) { a.expires_at = "2000-01-01T00:00:00Z"; sign_attestation(a); }, ""},
      {"issuer id in upper case",
       [](auto& a) {
         // The cast to unsigned char is needed because toupper is undefined for negative char
         // values. The case shows that the issuer id is compared with the root's id
         // case-sensitively.
         for (auto& c : a.issuer_key_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "certificate issuer does not match the Tessaline platform root"},
      {"issuer id of another key", [](auto& a) { a.issuer_key_id = std::string(64, '0'); },
       "certificate issuer does not match the Tessaline platform root"},
      {"version 2 and a signature that is not Base64",
       [](auto& a) {
         // Two faults at once: the expected text names the signature, so its Base64 is decoded
         // before the version is looked at. Symbol 32 is the space after "not", at offset 3.
         a.attestation_version = 2;
         a.issuer_signature = "not base64";
       },
       "issuer signature Base64 is invalid: invalid symbol 32 at offset 3"},
      {"signature of 32 bytes", [](auto& a) { a.issuer_signature = base64_of({1}, 32); },
       "issuer signature must be canonical Base64 containing 64 bytes"},
      {"version 2", [](auto& a) { a.attestation_version = 2; }, "unsupported certificate attestation version"},
      {"certificate version 0", [](auto& a) { a.certificate_version = 0; }, "certificate version must be positive"},
      {"key usage in upper case", [](auto& a) { a.key_usage = "ZEMO_SIGN"; }, "certificate key usage is not zemo_sign"},
      {"public key Base64 without padding", [](auto& a) { a.public_key.pop_back(); },
       "certificate public key Base64 is invalid: invalid length"},
      {"main executable changed", [](auto& a) { a.main_exe = "Examplf.exe"; },
       "certificate platform attestation signature is invalid"},
      {"issued time changed", [](auto& a) { a.issued_at += " "; },
       "certificate platform attestation signature is invalid"},
      {"signed by another root", [](auto& a) { sign_attestation(a, kOtherRootSeed); },
       "certificate platform attestation signature is invalid"},
      {"certificate key is not a point",
       [&](auto& a) {
         // Signed again after the change, so the signature matches and the key itself is the only
         // fault left.
         a.public_key = not_a_point;
         sign_attestation(a);
       },
       "certificate public key is invalid: Cannot decompress Edwards point"},
  };
  // Each case gets a fresh attestation, so changes do not add up. A failed ASSERT leaves the whole
  // test, and the cases after it do not run.
  for (const auto& c : cases) {
    auto a = make_attestation();
    c.change(a);
    auto r = crypto::verify_certificate_attestation(a);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // On success the result is the certificate's own key, decoded, not the root's.
      EXPECT_EQ(crypto::encode_base64(r->bytes), a.public_key);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

// Here the caller supplies the root as a key and an identifier, so faults in the root can be
// tested as well. The text "AAAA" decodes to three bytes and therefore fails on length, while the
// line break is reported at offset 44 because 32 bytes encode to 44 characters.
TEST(AttestationRootCheck, TheRootItself) {
  const auto other_root_key = support::ed25519_public_key(kOtherRootSeed);
  const std::string other_b64 = crypto::encode_base64(other_root_key);
  // A root's identifier is the SHA-256 of its raw 32 key bytes, not of their Base64 text.
  const std::string other_id = crypto::sha256_hex(other_root_key);
  const std::string y2 = base64_of({0x02}, 32);
  // The identifier is computed from the bad key, and the case below also puts it into the
  // attestation. Both identifier comparisons then hold, which leaves decompression of the root key
  // as the failing step.
  const std::string y2_id = crypto::sha256_hex(*crypto::decode_base64(y2));
  const auto by_other = make_attestation({}, kOtherRootSeed);

  struct Case {
    const char* name;
    std::string key, id;
    CertificateAttestation attestation;
    std::string error;
  } cases[] = {
      {"another root that signed it", other_b64, other_id, by_other, ""},
      {"identifier not of the key", other_b64, crypto::sha256_hex(crypto::as_bytes("x")), by_other,
       "certificate issuer does not match the Tessaline platform root"},
      {"root key not Base64", "AAAA", other_id, by_other,
       "platform root public key must be canonical Base64 containing 32 bytes"},
      {"root key with a line break", other_b64 + "\n", other_id, by_other,
       "platform root public key Base64 is invalid: invalid symbol 10 at offset 44"},
      {"root key not a point", y2, y2_id, [&] { auto a = by_other; a.issuer_key_id = y2_id; return a; }(),
       "platform root public key is invalid: Cannot decompress Edwards point"},
  };
  for (const auto& c : cases) {
    auto r = crypto::verify_certificate_attestation_with_root(c.attestation, {c.key, c.id});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  // The built-in root does not accept what another root issued.
  auto builtin = crypto::verify_certificate_attestation(by_other);
  // The same attestation passed above under its own root; here it already fails on the issuer id.
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error(), "certificate issuer does not match the Tessaline platform root");
}

// Building the message checks form only. An issuer id with an upper-case digit is accepted here,
// although the root check above refuses one that differs in case from the root's.
TEST(AttestationMessage, RefusesBadFormsInOrder) {
  struct Case {
    const char* name;
    std::function<void(CertificateAttestation&)> change;
    std::string error;
  } cases[] = {
      {"version and usage both wrong",
       [](auto& a) {
         // With both fields wrong the version is reported, so it is checked before the key usage.
         a.attestation_version = 0;
         a.key_usage = "x";
       },
       "unsupported certificate attestation version"},
      {"issuer id of 63 digits", [](auto& a) { a.issuer_key_id.pop_back(); }, "issuer key ID must be a SHA-256 digest"},
      {"issuer id with a non-digit", [](auto& a) { a.issuer_key_id[5] = 'g'; }, "issuer key ID must be a SHA-256 digest"},
      {"upper-case issuer id is a valid form", [](auto& a) { a.issuer_key_id[5] = 'A'; }, ""},
      {"public key of 31 bytes", [](auto& a) { a.public_key = base64_of({1}, 31); },
       "certificate public key must be canonical Base64 containing 32 bytes"},
  };
  for (const auto& c : cases) {
    auto a = make_attestation();
    c.change(a);
    auto r = crypto::build_certificate_message(a);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(AttestationMessage, FieldLongerThan32BitsIsRefusedWithoutAppending) {
  // 2^32 + 1 bytes is past the largest 32-bit length, 4294967295. Cut to 32 bits the length would
  // become 1, so it has to be refused, not converted.
  support::BigSpan big((std::size_t{1} << 32) + 1);
  ASSERT_TRUE(big.ok());
  crypto::Bytes message{1, 2};
  auto r = crypto::append_certificate_field(message, big.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "certificate field is too long");
  // The length must be checked before anything is written: a refused field leaves no partial
  // prefix behind.
  EXPECT_EQ(message, (crypto::Bytes{1, 2}));
  ASSERT_TRUE(crypto::append_certificate_field(message, crypto::as_bytes("ab")));
  // A field is its length as four bytes, lowest first, and then its bytes: "ab" gives 2, 0, 0, 0,
  // 'a', 'b'.
  EXPECT_EQ(message, (crypto::Bytes{1, 2, 2, 0, 0, 0, 'a', 'b'}));
}

TEST(AttestationIdentity, EveryFieldIsComparedExactly) {
  const auto a = make_attestation();
  const crypto::ExpectedIdentity same{a.certificate_id, a.certificate_version, a.public_key,
                                      a.app_id,         a.app_name,            a.main_exe};
  EXPECT_TRUE(crypto::check_attestation_identity(a, same));
  // Named strings that outlive the loop, so an ExpectedIdentity that merely refers to its text
  // would still read live data.
  const std::string key_nl = a.public_key + "\n";
  const std::string upper_exe = "EXAMPLE.EXE";
  struct Case {
    const char* name;
    std::function<void(crypto::ExpectedIdentity&)> change;
  } cases[] = {
      {"certificate id", [](auto& e) { e.certificate_id = "cert-2"; }},
      {"certificate version", [](auto& e) { e.certificate_version = 2; }},
      {"public key with a line break", [&](auto& e) { e.public_key = key_nl; }},
      {"app id", [](auto& e) { e.app_id = "app.examplE"; }},
      {"app name", [](auto& e) { e.app_name = "example"; }},
      {"main executable case", [&](auto& e) { e.main_exe = upper_exe; }},
  };
  for (const auto& c : cases) {
    auto e = same;
    c.change(e);
    auto r = crypto::check_attestation_identity(a, e);
    ASSERT_FALSE(r) << c.name;
    // All six mismatches give the same text, so the error does not tell which field differed.
    EXPECT_EQ(r.error(), "certificate attestation identity does not match the selected certificate");
  }
}

// Values picked for the JSON layer, not for verification: an issuer id of "ab" would fail the
// message check. They cover an escaped quote, the largest 32-bit number, non-ASCII text next to a
// line feed, and a slash that must stay unescaped.
CertificateAttestation fixed_attestation() {
  CertificateAttestation a;
  a.attestation_version = 1;
  a.issuer_key_id = "ab";
  a.certificate_id = "c\"1";
  a.certificate_version = 4294967295u;
  a.public_key = "K";
  a.app_id = "id";
  a.app_name = "名\n";
  a.main_exe = "a/b.exe";
  a.issued_at = "i";
  a.expires_at = "e";
  a.key_usage = "zemo_sign";
  a.issuer_signature = "S";
  return a;
}

TEST(AttestationJson, CompactAndPrettyForms) {
  const auto a = fixed_attestation();
  auto compact = crypto::serialize_certificate_attestation(a);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact,
            "{\"attestationVersion\":1,\"issuerKeyId\":\"ab\",\"certificateId\":\"c\\\"1\",\"certificateVersion\":"
            "4294967295,\"publicKey\":\"K\",\"appId\":\"id\",\"appName\":\"名\\n\",\"mainExe\":\"a/b.exe\","
            "\"issuedAt\":\"i\",\"expiresAt\":\"e\",\"keyUsage\":\"zemo_sign\",\"issuerSignature\":\"S\"}");
  auto pretty = crypto::serialize_certificate_attestation_pretty(a);
  ASSERT_TRUE(pretty);
  EXPECT_TRUE(pretty->starts_with("{\n  \"attestationVersion\": 1,\n  \"issuerKeyId\": \"ab\",\n")) << *pretty;
  EXPECT_TRUE(pretty->ends_with("\n  \"issuerSignature\": \"S\"\n}")) << *pretty;

  auto bad = a;
  // The byte 0xff never occurs in UTF-8, so the writer has to fail.
  bad.app_name = "\xff";
  EXPECT_FALSE(crypto::serialize_certificate_attestation(bad));
}

TEST(AttestationJson, Reader) {
  const auto a = fixed_attestation();
  const std::string compact = *crypto::serialize_certificate_attestation(a);
  const std::string array =
      "[1,\"ab\",\"c\\\"1\",4294967295,\"K\",\"id\",\"名\\n\",\"a/b.exe\",\"i\",\"e\",\"zemo_sign\",\"S\"]";
  auto with = [&](std::string_view key, std::string_view value) {
    // Replaces the value of `key` in the compact form.
    std::string s = compact;
    const std::string k = "\"" + std::string(key) + "\":";
    auto at = s.find(k) + k.size();
    // For a string value the search starts at its closing quote, so a comma inside the text does
    // not end it; for a number it starts at the first digit. The key must be present, since a
    // failed find is not checked.
    auto end = s.find_first_of(",}", s[at] == '"' ? s.find('"', at + 1) : at);
    return s.replace(at, end - at, value);
  };
  auto without = [&](std::string_view key) {
    std::string s = compact;
    const std::string k = "\"" + std::string(key) + "\":";
    auto at = s.find(k);
    // The end is the comma before the next key, and the erase takes that comma too, so the rest
    // stays valid JSON. This works for any key but the last, which has no comma after it.
    auto end = s.find(",\"", at + 1);
    return s.erase(at, end - at + 1);
  };

  struct Case {
    const char* name;
    std::string input;
    std::string error_prefix;  // empty: reads as `a`
  } cases[] = {
      {"compact form", compact, ""},
      {"array form", array, ""},
      {"unknown key skipped", "{\"x\":[{\"y\":null}]," + compact.substr(1), ""},
      {"white space around", " \n" + compact + "\t\r\n", ""},
      {"appId twice", "{\"appId\":\"id\"," + compact.substr(1), "duplicate field `appId` at line "},
      {"keyUsage missing", without("keyUsage"), "missing field `keyUsage` at line "},
      {"version as string", with("certificateVersion", "\"3\""), "invalid type: string \"3\", expected u32 at line "},
      {"version as 3.0", with("certificateVersion", "3.0"), "invalid type: floating point `3.0`, expected u32 at line "},
      {"version -1", with("certificateVersion", "-1"), "invalid value: integer `-1`, expected u32 at line "},
      {"version 2^32", with("certificateVersion", "4294967296"), "invalid value: integer `4294967296`, expected u32 at line "},
      {"null text", with("mainExe", "null"), "invalid type: null, expected a string at line "},
      {"11 elements", array.substr(0, array.rfind(',')) + "]",
       "invalid length 11, expected struct CertificateAttestation with 12 elements at line "},
      {"13 elements", array.substr(0, array.size() - 1) + ",1]", "trailing characters at line "},
      {"a string", "\"x\"", "invalid type: string \"x\", expected struct CertificateAttestation at line "},
      {"empty input", "", "EOF while parsing a value at line "},
  };
  for (const auto& c : cases) {
    auto r = crypto::parse_certificate_attestation(c.input);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, a) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the start is compared, because the line and column that follow depend on the input.
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
    }
  }
}

}  // namespace
