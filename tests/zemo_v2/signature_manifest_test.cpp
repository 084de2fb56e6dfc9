/*
 * Checks that the manifest writer and parser agree with each other and with fixed texts. One
 * filled-in value is the base: its compact and array texts are spelled out as constants, and the
 * tests compare against them or cut and splice them into variants. A change to the sample values
 * or to the field order therefore has to be made in the constants too, and the splices depend on
 * where certain keys and commas stand. Failures are matched by the start of the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "zemo_v2/signature_manifest.h"

namespace {

using zemo_v2::SignatureInfo;

SignatureInfo sample() {
  SignatureInfo m;
  m.signature_version = 3;
  m.certificate_id = "cert-1";
  m.certificate_version = 7;
  // A reference, so the assignments below fill the attestation inside m. The certificate and app
  // values repeat those of the outer object, which is why text searches for such a key can match
  // in two places.
  auto& a = m.certificate_attestation;
  a.attestation_version = 1;
  a.issuer_key_id = "00ff";
  a.certificate_id = "cert-1";
  a.certificate_version = 7;
  a.public_key = "PK";
  a.app_id = "app.id";
  a.app_name = "名字";
  a.main_exe = "App.exe";
  a.issued_at = "t0";
  a.expires_at = "t1";
  a.key_usage = "zemo_sign";
  a.issuer_signature = "SIG";
  m.app_id = "app.id";
  m.app_name = "名字";
  m.main_exe = "App.exe";
  m.file_hash = "sha256:ab";
  m.signed_at = "2026-01-02T03:04:05Z";
  m.request_id = "req";
  m.nonce = "n";
  m.signer_id = "s";
  m.signer_email = "a@b.c";
  return m;
}

const std::string kAttestationCompact =
    "{\"attestationVersion\":1,\"issuerKeyId\":\"00ff\",\"certificateId\":\"cert-1\",\"certificateVersion\":7,"
    "\"publicKey\":\"PK\",\"appId\":\"app.id\",\"appName\":\"名字\",\"mainExe\":\"App.exe\",\"issuedAt\":\"t0\","
    "\"expiresAt\":\"t1\",\"keyUsage\":\"zemo_sign\",\"issuerSignature\":\"SIG\"}";
// Built from kAttestationCompact at start-up, so that constant must stay defined above this one.
// The comparison is byte for byte, which also fixes key order and the absence of white space.
const std::string kCompact =
    "{\"signatureVersion\":3,\"certificateId\":\"cert-1\",\"certificateVersion\":7,\"certificateAttestation\":" +
    kAttestationCompact +
    ",\"appId\":\"app.id\",\"appName\":\"名字\",\"mainExe\":\"App.exe\",\"fileHash\":\"sha256:ab\","
    "\"signedAt\":\"2026-01-02T03:04:05Z\",\"requestId\":\"req\",\"nonce\":\"n\",\"signerId\":\"s\","
    "\"signerEmail\":\"a@b.c\"}";
// The same values by position, without keys: 13 outer elements, the fourth being the attestation
// with 12 of its own.
const std::string kArray =
    "[3,\"cert-1\",7,[1,\"00ff\",\"cert-1\",7,\"PK\",\"app.id\",\"名字\",\"App.exe\",\"t0\",\"t1\",\"zemo_sign\",\"SIG\"],"
    "\"app.id\",\"名字\",\"App.exe\",\"sha256:ab\",\"2026-01-02T03:04:05Z\",\"req\",\"n\",\"s\",\"a@b.c\"]";

TEST(SignatureManifestWriter, CompactForm) {
  EXPECT_EQ(zemo_v2::serialize_signature_info(sample()).value(), kCompact);

  auto absent = sample();
  // No e-mail drops the key altogether, while an empty e-mail is written as "". The two must stay
  // distinct after a round trip.
  absent.signer_email.reset();
  const auto text = zemo_v2::serialize_signature_info(absent).value();
  EXPECT_TRUE(text.ends_with(",\"signerId\":\"s\"}")) << text;
  EXPECT_EQ(text.find("signerEmail"), std::string::npos);
  EXPECT_EQ(zemo_v2::parse_signature_info(text).value().signer_email, std::nullopt);

  auto empty = sample();
  empty.signer_email = "";
  const auto empty_text = zemo_v2::serialize_signature_info(empty).value();
  EXPECT_TRUE(empty_text.ends_with(",\"signerEmail\":\"\"}"));
  EXPECT_EQ(zemo_v2::parse_signature_info(empty_text).value().signer_email, std::optional<std::string>(""));
}

TEST(SignatureManifestWriter, Escaping) {
  auto m = sample();
  m.signed_at = std::string("q\"b\\/\b\f\n\r\t\x01\x1f", 12);
  m.nonce = "é";
  const auto text = zemo_v2::serialize_signature_info(m).value();
  EXPECT_NE(text.find("\"signedAt\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"nonce\":\"é\""), std::string::npos);
  EXPECT_EQ(zemo_v2::parse_signature_info(text).value(), m);

  // 0xC3 starts a two-byte sequence, and the string ends before the second byte.
  m.signer_id = "\xc3";  // not UTF-8: the writer fails instead of storing a repaired text
  EXPECT_FALSE(zemo_v2::serialize_signature_info(m));
  EXPECT_FALSE(zemo_v2::serialize_signature_info_pretty(m));
}

TEST(SignatureManifestWriter, PrettyForm) {
  const auto text = zemo_v2::serialize_signature_info_pretty(sample()).value();
  EXPECT_TRUE(text.starts_with("{\n  \"signatureVersion\": 3,\n  \"certificateId\": \"cert-1\",\n")) << text;
  EXPECT_NE(text.find("\n  \"certificateAttestation\": {\n    \"attestationVersion\": 1,\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"issuerSignature\": \"SIG\"\n  },\n  \"appId\""), std::string::npos);
  // Ending in the brace also shows that no newline follows the text.
  EXPECT_TRUE(text.ends_with(",\n  \"signerEmail\": \"a@b.c\"\n}")) << text;
  EXPECT_EQ(zemo_v2::parse_signature_info(text).value(), sample());
}

TEST(SignatureManifestReader, AcceptedForms) {
  auto no_email = sample();
  no_email.signer_email.reset();
  // The array input is cut at its last comma, just before the e-mail. The reordered input takes
  // kCompact from index 1 up to the comma before signerEmail; the count is that position minus 1
  // because the opening brace is skipped.
  struct Case {
    const char* name;
    std::string input;
    SignatureInfo expected;
  } cases[] = {
      {"compact", kCompact, sample()},
      {"array", kArray, sample()},
      {"array with null e-mail", kArray.substr(0, kArray.rfind(',')) + ",null]", no_email},
      {"reordered, unknown keys, white space",
       " {\"signerEmail\":\"a@b.c\",\"extra\":{\"deep\":[1,2,{\"x\":null}]}," +
           kCompact.substr(1, kCompact.rfind(",\"signerEmail\"") - 1) + ",\"zzz\":false}\n\t",
       sample()},
      {"e-mail null", kCompact.substr(0, kCompact.rfind(":\"a@b.c\"")) + ":null}", no_email},
  };
  for (const auto& c : cases) {
    auto r = zemo_v2::parse_signature_info(c.input);
    // Leaves the test at the first refused input, so the dereference below always has a value.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(SignatureManifestReader, Refusals) {
  auto replace = [](std::string s, std::string_view from, std::string_view to) {
    // Changes the first match only. If nothing matches, find returns npos and replace throws
    // std::out_of_range, so an outdated pattern fails the test instead of passing the text through
    // unchanged.
    return s.replace(s.find(from), from.size(), to);
  };
  std::string no_app_id_nonce = replace(replace(kCompact, ",\"appId\":\"app.id\"", ""), ",\"nonce\":\"n\"", "");
  // Prefixes stop before the position, so line and column are not pinned. 4294967296 is one above
  // the largest u32. Too few array elements give a length error, but a 14th is met where the
  // closing bracket is due and counts as trailing characters.
  struct Case {
    const char* name;
    std::string input;
    std::string error_prefix;
  } cases[] = {
      {"e-mail twice, first null", "{\"signerEmail\":null," + kCompact.substr(1), "duplicate field `signerEmail` at line "},
      {"certificate version -1", replace(kCompact, "\"certificateVersion\":7,\"certificateAttestation\"",
                                          "\"certificateVersion\":-1,\"certificateAttestation\""),
       "invalid value: integer `-1`, expected u32"},
      {"certificate version 2^32", replace(kCompact, "\"certificateVersion\":7,\"certificateAttestation\"",
                                            "\"certificateVersion\":4294967296,\"certificateAttestation\""),
       "invalid value: integer `4294967296`, expected u32"},
      {"signature version null", replace(kCompact, "\"signatureVersion\":3", "\"signatureVersion\":null"),
       "invalid type: null, expected u32"},
      {"appId and nonce missing", no_app_id_nonce, "missing field `appId` at line "},
      {"attestation key missing", replace(kCompact, "\"keyUsage\":\"zemo_sign\",", ""), "missing field `keyUsage` at line "},
      {"12-element array", kArray.substr(0, kArray.rfind(',')) + "]",
       "invalid length 12, expected struct SignatureInfo with 13 elements at line "},
      {"14-element array", kArray.substr(0, kArray.size() - 1) + ",1]", "trailing characters at line "},
      {"a number", "3", "invalid type: integer `3`, expected struct SignatureInfo at line "},
      {"trailing bytes", kCompact + " x", "trailing characters at line "},
      {"two values", kCompact + kCompact, "trailing characters at line "},
      {"empty", "", "EOF while parsing a value at line "},
  };
  for (const auto& c : cases) {
    auto r = zemo_v2::parse_signature_info(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
  }
}

TEST(SignatureManifestReader, NestingLimitCountsTheManifestItself) {
  // The manifest object is level 1; an unknown value may add 126 more levels, not 127.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Without the opening brace, so that another first member can be put in front.
  const std::string body = kCompact.substr(1);
  // 1 + 126 = 127 levels parse; 1 + 127 = 128 do not.
  EXPECT_TRUE(zemo_v2::parse_signature_info("{\"x\":" + nested(126) + "," + body));
  auto r = zemo_v2::parse_signature_info("{\"x\":" + nested(127) + "," + body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("recursion limit exceeded at line ")) << r.error();
}

}  // namespace
