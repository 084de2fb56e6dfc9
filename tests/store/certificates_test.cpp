// Certificate records: the strict list reader, the program's own signing verdict per
// certificate, and the list as the interface receives it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/writer.h"
#include "store/certificates.h"
#include "store_fixture.h"
#include "support/signed_fixture.h"

namespace {

using store_test::signed_certificate;

// One certificate without attestation, written out so that positions in messages can be read off.
constexpr const char* kPlain =
    R"({"certificateId":"c","certificateVersion":1,"issuanceType":"t","appId":"a","appName":"n","publicKey":"k",)"
    R"("publicKeyFingerprint":"f","algorithm":"Ed25519","status":"active","issuedAt":"i","expiresAt":"e","canSign":true})";

// The body is a std::string because several cases are assembled at run time from kPlain. A case
// with an empty error proves acceptance alone; which field a value lands in is checked by the
// positional test below.
struct ParseCase {
  const char* name;
  std::string body;
  std::string error;  // empty: accepted
};

// Messages are compared whole, so wording, order of checks and position counting are all pinned.
// Columns count from 1 and point at the byte where reading stopped: in {"data":null} the null
// fills columns 9 to 12, hence column 12.
TEST(CertificateList, ReaderRefusesExactlyWhatTheRecordRulesSay) {
  const std::string plain = kPlain;
  // kPlain is 218 bytes long and its last 16 are the canSign key with the closing brace, so
  // cutting them and closing again puts the fault at 9 + 202 + 1 = 212. In the nesting case three
  // levels are open before the brackets start at column 15; the 125th bracket opens level 128 and
  // stands at column 139. A null first mainExe still counts as seen, so the second one is a
  // duplicate.
  const ParseCase cases[] = {
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"no data", "{}", "missing field `data` at line 1 column 2"},
      {"data twice", R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {"data null", R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {"not a record", R"("x")", "invalid type: string \"x\", expected struct CertificateListResponse at line 1 column 3"},
      {"empty positional form", "[]", "invalid length 0, expected struct CertificateListResponse with 1 element at line 1 column 2"},
      {"longer positional form", "[[],1]", "trailing characters at line 1 column 5"},
      {"trailing text", R"({"data":[]} x)", "trailing characters at line 1 column 13"},
      {"element not a record", R"({"data":[5]})", "invalid type: integer `5`, expected struct CertificateData at line 1 column 10"},
      {"first missing key in declaration order", R"({"data":[{"certificateId":"c"}]})",
       "missing field `certificateVersion` at line 1 column 30"},
      {"appId named before canSign",
       R"({"data":[{"certificateId":"c","certificateVersion":1,"issuanceType":"t","appName":"n","publicKey":"k",)"
       R"("publicKeyFingerprint":"f","algorithm":"x","status":"s","issuedAt":"i","expiresAt":"e"}]})",
       "missing field `appId` at line 1 column 189"},
      {"canSign missing", R"({"data":[)" + plain.substr(0, plain.size() - 16) + "}]}",
       "missing field `canSign` at line 1 column 212"},
      {"version -1", R"({"data":[{"certificateVersion":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 33"},
      {"version 2^32", R"({"data":[{"certificateVersion":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {"version 1.5", R"({"data":[{"certificateVersion":1.5}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 34"},
      {"canSign as text", R"({"data":[{"canSign":"true"}]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 26"},
      {"mainExe twice, first null", R"({"data":[{"mainExe":null,"mainExe":"x.exe"}]})",
       "duplicate field `mainExe` at line 1 column 34"},
      {"publicKey null", R"({"data":[{"publicKey":null}]})", "invalid type: null, expected a string at line 1 column 26"},
      {"malformed attestation refuses the whole list", R"({"data":[)" + plain + R"(,{"certificateAttestation":{}}]})",
       "missing field `attestationVersion` at line 1 column 256"},
      {"nesting past 127 levels", R"({"data":[{"x":)" + std::string(126, '[') + std::string(126, ']') + "}]}",
       "recursion limit exceeded at line 1 column 139"},
      {"accepted: unknown keys, null optionals",
       R"({"x":{"y":[1,{"z":null}]},"data":[)" + plain.substr(0, plain.size() - 1) +
           R"(,"mainExe":null,"unavailableReason":null,"certificateAttestation":null,"more":[]}]})",
       ""},
      {"accepted: positional forms",
       R"([[["c",4294967295,"t","a","n",null,"k","f",null,"Ed25519","active","i","e",false,null]]])", ""},
      {"short positional certificate",
       R"([[["c",1,"t","a","n",null,"k","f",null,"Ed25519","active","i","e",false]]])",
       "invalid length 14, expected struct CertificateData with 15 elements at line 1 column 72"},
  };
  for (const auto& c : cases) {
    auto list = store::parse_certificate_list(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(list) << c.name << ": " << list.error();
    } else {
      // ASSERT, because error() may be read just when parsing failed; it also ends the whole test,
      // so later cases do not run.
      ASSERT_FALSE(list) << c.name;
      EXPECT_EQ(list.error(), c.error) << c.name;
    }
  }
}

// Here the outer record is an object and the certificate an array, so the two forms can be mixed
// level by level. The array needs all 15 elements in declaration order, with null holding the
// place of an absent optional.
TEST(CertificateList, PositionalCertificateReadsAsTheObject) {
  auto list = store::parse_certificate_list(
      R"({"data":[["c",4294967295,"t","a","n",null,"k","f",null,"Ed25519","active","i","e",false,"R"]]})");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const store::CertificateData& c = (*list)[0];
  EXPECT_EQ(c.certificate_id, "c");
  // 4294967295 is 2^32 - 1, the largest version a u32 holds; the table above refuses the next
  // number.
  EXPECT_EQ(c.certificate_version, 4294967295u);
  EXPECT_EQ(c.main_exe, std::nullopt);
  EXPECT_EQ(c.certificate_attestation, std::nullopt);
  EXPECT_FALSE(c.can_sign);
  EXPECT_EQ(c.unavailable_reason, "R");
}

// The change is applied to a freshly signed, valid certificate, so each case states just its
// difference from a sound one.
struct VerdictCase {
  const char* name;
  std::function<void(store::CertificateData&)> change;
  bool can_sign;
  std::optional<std::string> reason;
};

// The attestation is judged first. If it fails, the answer is false with the fixed reason and
// whatever the store said is dropped; if it holds, the store's canSign and reason pass through
// unchanged, even a reason beside true.
TEST(CertificateList, VerdictComesFromTheAttestationThenTheStore) {
  const std::string invalid = "CERTIFICATE_ATTESTATION_INVALID";
  // Comparison is exact: a missing padding character, a trailing blank or a different letter case
  // is enough to refuse. Cases that edit the attestation and still want a valid signature have to
  // sign it again; the broken-signature case leaves that step out on purpose.
  const VerdictCase cases[] = {
      {"sound", [](auto&) {}, true, std::nullopt},
      {"store refuses with a reason", [](auto& c) { c.can_sign = false; c.unavailable_reason = "CERTIFICATE_REVOKED"; },
       false, "CERTIFICATE_REVOKED"},
      {"store allows with a reason", [](auto& c) { c.unavailable_reason = "NOTE"; }, true, "NOTE"},
      {"store refuses without a reason", [](auto& c) { c.can_sign = false; }, false, std::nullopt},
      {"no attestation", [](auto& c) { c.certificate_attestation.reset(); }, false, invalid},
      {"no attestation, store reason dropped",
       [](auto& c) { c.certificate_attestation.reset(); c.can_sign = false; c.unavailable_reason = "REVOKED"; }, false,
       invalid},
      {"root signature broken", [](auto& c) { c.certificate_attestation->issued_at = "2026-01-02T00:00:00Z"; }, false,
       invalid},
      {"key without its padding", [](auto& c) { c.public_key.pop_back(); }, false, invalid},
      {"key with a trailing blank", [](auto& c) { c.public_key += " "; }, false, invalid},
      {"appName differs in case", [](auto& c) { c.app_name = "example"; }, false, invalid},
      {"no mainExe against a named one", [](auto& c) { c.main_exe.reset(); }, false, invalid},
      {"no mainExe against an empty one",
       [](auto& c) {
         // An absent mainExe in the record and an empty one in the attestation count as equal.
         c.main_exe.reset();
         c.certificate_attestation->main_exe = "";
         // Without signing again, the edited attestation would fail on its signature and the
         // mainExe comparison would go untested.
         support::sign_attestation(*c.certificate_attestation);
       },
       true, std::nullopt},
      {"version 0 on both sides",
       [](auto& c) {
         // Both sides agree and the signature is renewed below, so the refusal comes from the
         // value 0 itself and not from a mismatch.
         c.certificate_version = 0;
         c.certificate_attestation->certificate_version = 0;
         support::sign_attestation(*c.certificate_attestation);
       },
       false, invalid},
  };
  for (const auto& c : cases) {
    // Built anew for each case so that one case's edits do not reach the next.
    store::CertificateData certificate = signed_certificate();
    c.change(certificate);
    // Copied before the move below, after which the certificate's own fields can no longer be
    // relied on.
    const auto main_exe = certificate.main_exe;
    const store::CertificateEntry entry = store::map_certificate_entry(std::move(certificate));
    EXPECT_EQ(entry.can_sign, c.can_sign) << c.name;
    EXPECT_EQ(entry.unavailable_reason, c.reason) << c.name;
    // The mapping hands mainExe on as the record had it, also when the verdict is a refusal.
    EXPECT_EQ(entry.main_exe, main_exe) << c.name;
  }
}

TEST(CertificateList, InterfaceReceivesEveryKeyWithNullsAndNoAttestation) {
  // The values are chosen for the writer: a quote and a line break have to come out escaped, the
  // Chinese text as plain UTF-8, and the largest u32 without loss of digits.
  store::CertificateEntry full{"c\"1", 4294967295u, "developer", "app.example", "示例", "示例.exe", "k", "f", "Ed25519",
                               "active", "i", "e\n", true, "R"};
  // Empty strings and a zero version stay as they are; just the two absent optionals become null,
  // with their keys kept.
  store::CertificateEntry bare{"c2", 0, "", "", "", std::nullopt, "", "", "", "", "", "", false, std::nullopt};
  // The comparison is on the written text, so the order of the keys is pinned as well as their
  // values.
  EXPECT_EQ(json::write_compact(store::serialize_certificate_list({full, bare})),
            R"([{"certificateId":"c\"1","certificateVersion":4294967295,"issuanceType":"developer","appId":"app.example",)"
            R"("appName":"示例","mainExe":"示例.exe","publicKey":"k","publicKeyFingerprint":"f","algorithm":"Ed25519",)"
            R"("status":"active","issuedAt":"i","expiresAt":"e\n","canSign":true,"unavailableReason":"R"},)"
            R"({"certificateId":"c2","certificateVersion":0,"issuanceType":"","appId":"","appName":"","mainExe":null,)"
            R"("publicKey":"","publicKeyFingerprint":"","algorithm":"","status":"","issuedAt":"","expiresAt":"",)"
            R"("canSign":false,"unavailableReason":null}])");
  EXPECT_EQ(json::write_compact(store::serialize_certificate_list({})), "[]");
}

TEST(CertificateList, BlankTokensAreOnlyUnicodeWhiteSpace) {
  // The empty token counts as blank, and so do spaces outside ASCII such as the ideographic space
  // U+3000 and the no-break space U+00A0.
  for (const char* blank : {"", " ", "\t\n\r\v\f", "\u3000", "\u00a0\u2028\u205f"}) {
    EXPECT_TRUE(store::is_blank_token(blank)) << blank;
  }
  // One other character makes a token non-blank. The zero-width space U+200B lacks the Unicode
  // White_Space property, and the lone byte 0xff is not valid UTF-8, so neither is taken for a
  // blank.
  for (const char* token : {"a", " a ", "\u200b", "\xff"}) EXPECT_FALSE(store::is_blank_token(token)) << token;
}

}  // namespace
