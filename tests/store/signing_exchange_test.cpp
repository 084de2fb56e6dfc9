// The checks on the store's signing reply, in their order, and the reply reader.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/request_id.h"
#include "store_fixture.h"

namespace {

using store_test::kRequestId;
using store_test::payload_digest;
using store_test::signed_certificate;
using store_test::sound_reply;

// Runs the store's signing reply through verify_sign_reply and parse_sign_reply, and checks the
// request that goes out. For the verifier, a fresh Exchange holds inputs that agree with each
// other; a table row may change some of them and names the exact text expected, so rows with two
// faults fix which check comes first. For the reader, reply_json turns the same sound reply into
// JSON, which a row edits or replaces before it is parsed. The key order of that JSON matters,
// since the positional test turns its values into an array.
struct Exchange {
  store::CertificateData certificate = signed_certificate();
  // Copied out of certificate, which must stay declared above it because members are initialised
  // in declaration order. A later change to the certificate does not reach the reply, and that is
  // how a row makes the two disagree.
  store::SignData reply = sound_reply(certificate);
  std::string digest = payload_digest();
  std::string request_id = kRequestId;
};

struct CheckCase {
  const char* name;
  std::function<void(Exchange&)> change;
  const char* error;  // nullptr: accepted
};

constexpr const char* kMismatch = "服务器签名响应与所选证书或构建内容不一致";
// The digest payload_digest() returns, spelled in upper case and without its prefix. The table
// rows that use it expect acceptance, so the text must change together with the bytes hashed
// there.
const std::string kUpperHex = "239F59ED55E737C77147CF55AD0C1B030B6D7EE748A7426952F9B852D5A935E5";

TEST(SignReply, ChecksRunInOrderAndTheFirstFailureWins) {
  // A 64-byte signature is 88 base64 characters: 86 symbols and two padding signs. The symbol at
  // offset 85 carries only two bits of data, so 'B' (value 1, character code 66) sets a bit that
  // must be zero. The rows without padding or with a line break (character code 10) fail in
  // decoding too, before the number of decoded bytes is looked at.
  const CheckCase cases[] = {
      {"sound", [](Exchange&) {}, nullptr},
      {"digest sent without prefix, in upper case", [](Exchange& e) { e.digest = kUpperHex; }, nullptr},
      {"file_hash in upper case without prefix",
       [](Exchange& e) { e.reply.signature_info.file_hash = kUpperHex; }, nullptr},
      {"digest sent malformed", [](Exchange& e) { e.digest = "sha256:1234"; }, "无效的 SHA-256 哈希"},
      {"certificate without mainExe", [](Exchange& e) { e.certificate.main_exe.reset(); }, "证书缺少主程序绑定"},
      {"reply attestation not from the root",
       [](Exchange& e) { e.reply.signature_info.certificate_attestation.issued_at = "2026-01-02T00:00:00Z"; },
       "服务器返回的 Tessaline 平台证书证明无效: certificate platform attestation signature is invalid"},
      {"reply attestation of another key",
       [](Exchange& e) { e.certificate.public_key = crypto::encode_base64(support::ed25519_public_key(std::array<std::uint8_t, 32>{9})); },
       "certificate attestation identity does not match the selected certificate"},
      {"reply identity differs from its attestation", [](Exchange& e) { e.reply.signature_info.app_name = "Other"; },
       "certificate attestation identity does not match the selected certificate"},
      {"reply attestation re-issued with another time",
       [](Exchange& e) {
         auto& a = e.reply.signature_info.certificate_attestation;
         a.issued_at = "2026-01-02T00:00:00Z";
         // With the root's signature renewed the attestation is valid by itself and still names
         // the same identity, so it is the comparison with the certificate's own copy that fails.
         // Without this call the row would end like the earlier one that changes issued_at alone.
         support::sign_attestation(a);
       },
       "签名响应中的证书证明与所选证书不一致"},
      {"certificate without attestation", [](Exchange& e) { e.certificate.certificate_attestation.reset(); },
       "签名响应中的证书证明与所选证书不一致"},
      {"signature_version 2", [](Exchange& e) { e.reply.signature_info.signature_version = 2; }, kMismatch},
      {"certificate_version differs",
       [](Exchange& e) { e.certificate.certificate_version = 2; }, kMismatch},
      {"app_signature differs", [](Exchange& e) { e.reply.signature_info.app_signature = "app.other"; }, kMismatch},
      {"request id differs in case",
       [](Exchange& e) { e.reply.signature_info.request_id = "0B7E4D62-3C1A-4F7E-9A55-2D8C6B1E0F34"; }, kMismatch},
      {"signature_algorithm in lower case", [](Exchange& e) { e.reply.signature_info.signature_algorithm = "ed25519"; },
       kMismatch},
      {"hash_algorithm with a hyphen", [](Exchange& e) { e.reply.signature_info.hash_algorithm = "SHA-256"; }, kMismatch},
      {"fingerprint differs", [](Exchange& e) { e.reply.signature_info.public_key_fingerprint = "sha256:other"; },
       kMismatch},
      {"asar_hash of other bytes",
       [](Exchange& e) { e.reply.signature_info.asar_hash = "sha256:" + std::string(64, '0'); }, kMismatch},
      {"file_hash with an upper-case prefix",
       [](Exchange& e) { e.reply.signature_info.file_hash = "SHA256:" + payload_digest().substr(7); },
       "无效的 SHA-256 哈希"},
      {"wrong request id and malformed asar_hash",
       [](Exchange& e) {
         e.reply.signature_info.request_id = "other";
         // Both faults are present and the hash text is expected, which fixes that asar_hash is
         // parsed before the request id is compared.
         e.reply.signature_info.asar_hash = "sha256:zz";
       },
       "无效的 SHA-256 哈希"},
      {"wrong app_name and malformed file_hash",
       [](Exchange& e) {
         // An attestation that names the reply's App Name, held by the certificate too, so the
         // earlier checks pass and the comparison of app_name is reached before file_hash.
         auto& a = e.certificate.certificate_attestation;
         a->app_name = "Other";
         support::sign_attestation(*a);
         e.reply.signature_info.certificate_attestation = *a;
         // certificate.app_name keeps its old value, so the reply now agrees with the attestation
         // but not with the certificate.
         e.reply.signature_info.app_name = "Other";
         // Would give the hash text if it were parsed first; kMismatch shows that app_name is
         // compared earlier.
         e.reply.signature_info.file_hash = "nonsense";
       },
       kMismatch},
      {"signature of 63 bytes", [](Exchange& e) { e.reply.signature = crypto::encode_base64(crypto::Bytes(63, 1)); },
       "服务器签名长度不是 64 字节"},
      {"signature of 65 bytes", [](Exchange& e) { e.reply.signature = crypto::encode_base64(crypto::Bytes(65, 1)); },
       "服务器签名长度不是 64 字节"},
      {"signature with a line break", [](Exchange& e) { e.reply.signature.insert(4, "\n"); },
       "签名解码失败: invalid symbol 10 at offset 4"},
      {"signature without padding", [](Exchange& e) { e.reply.signature.pop_back(); e.reply.signature.pop_back(); },
       "签名解码失败: invalid length"},
      {"signature with unused bits set", [](Exchange& e) { e.reply.signature[85] = 'B'; },
       "签名解码失败: invalid last symbol 66 at offset 85"},
      {"signature by another key",
       [](Exchange& e) {
         support::TestCertificate other;
         other.seed = {7};
         store_test::sign_reply(e.reply, e.digest, other);
       },
       "服务器返回的 Ed25519 签名本地验证失败"},
      {"signature over other bytes",
       [](Exchange& e) { store_test::sign_reply(e.reply, "sha256:" + std::string(64, 'a')); },
       "服务器返回的 Ed25519 签名本地验证失败"},
  };
  for (const auto& c : cases) {
    Exchange e;
    c.change(e);
    auto signature = store::verify_sign_reply(e.certificate, e.reply, e.digest, e.request_id);
    if (c.error == nullptr) {
      // ASSERT rather than EXPECT, since the next line dereferences the result; a failure here
      // ends the whole table, not just the row.
      ASSERT_TRUE(signature) << c.name << ": " << signature.error();
      EXPECT_EQ(crypto::encode_base64(*signature), e.reply.signature) << c.name;
    } else {
      ASSERT_FALSE(signature) << c.name;
      EXPECT_EQ(signature.error(), c.error) << c.name;
    }
  }
}

TEST(SignReply, ManifestCopiesTheReplyAsReceived) {
  const store::CertificateData certificate = signed_certificate();
  store::SignData reply = sound_reply(certificate);
  // verify_sign_reply accepts this spelling, but the manifest must keep it as it came and not
  // rewrite it to the prefixed lower-case form.
  reply.signature_info.file_hash = kUpperHex;
  reply.signature_info.signer_email.reset();
  const zemo_v2::SignatureInfo manifest = store::signature_info_from_reply(reply.signature_info);
  EXPECT_EQ(manifest.file_hash, kUpperHex);
  EXPECT_EQ(manifest.signer_email, std::nullopt);
  EXPECT_EQ(manifest.signature_version, 3u);
  EXPECT_EQ(manifest.certificate_attestation, *certificate.certificate_attestation);
  EXPECT_EQ(manifest.request_id, kRequestId);
  EXPECT_EQ(manifest.signed_at, "2026-12-15T22:00:00Z");
  EXPECT_EQ(manifest.nonce, "n-1");
  EXPECT_EQ(manifest.signer_id, "user-1");
}

// The reply as the store writes it, as compact JSON.
nlohmann::ordered_json reply_json() {
  const store::CertificateData certificate = signed_certificate();
  const store::SignData reply = sound_reply(certificate);
  const auto& i = reply.signature_info;
  // Insertion order is kept and serves as the positional order. These are 20 values; expires_at is
  // left out and comes 21st, which the positional test adds as null.
  nlohmann::ordered_json info = {
      {"id", i.id}, {"signature_version", i.signature_version}, {"certificate_id", i.certificate_id},
      {"certificate_version", i.certificate_version}, {"public_key_fingerprint", i.public_key_fingerprint},
      {"certificate_attestation", crypto::certificate_attestation_to_json(i.certificate_attestation)},
      {"app_id", i.app_id}, {"app_name", i.app_name}, {"app_signature", i.app_signature}, {"main_exe", i.main_exe},
      {"asar_hash", i.asar_hash}, {"file_hash", i.file_hash}, {"signed_at", i.signed_at}, {"nonce", i.nonce},
      {"request_id", i.request_id}, {"signature_algorithm", i.signature_algorithm},
      {"hash_algorithm", i.hash_algorithm}, {"signer_id", i.signer_id}, {"signer_name", i.signer_name},
      {"signer_email", *i.signer_email}};
  // signature_info must stay the last key of data, because the duplicate-key row reopens it by
  // cutting the three closing braces off the text.
  return {{"data", {{"signature", reply.signature}, {"signature_info", info}}}};
}

struct ReadCase {
  const char* name;
  // Returns the text to parse and not the edited JSON, so a row can also give an empty body,
  // trailing characters or a duplicate key, which a JSON object cannot hold.
  std::function<std::string(nlohmann::ordered_json&)> body;
  const char* error_start;  // nullptr: accepted; else the reader's text before " at line"
};

TEST(SignReply, ReaderFollowsTheRecordRules) {
  // The explicit reference return type is needed: with a plain auto result the rows would edit a
  // copy and the dumped reply would stay sound.
  auto info = [](nlohmann::ordered_json& r) -> nlohmann::ordered_json& { return r["data"]["signature_info"]; };
  const ReadCase cases[] = {
      {"sound", [](auto& r) { return r.dump(); }, nullptr},
      {"extra keys everywhere",
       [&](auto& r) {
         r["more"] = {1, 2};
         r["data"]["x"] = nullptr;
         info(r)["y"] = {{"z", true}};
         return r.dump();
       },
       nullptr},
      {"signer_email null, expires_at given", [&](auto& r) {
         info(r)["signer_email"] = nullptr;
         info(r)["expires_at"] = "2030-01-01";
         return r.dump();
       }, nullptr},
      {"signer_email missing", [&](auto& r) { info(r).erase("signer_email"); return r.dump(); }, nullptr},
      {"white space around", [](auto& r) { return " \r\n\t" + r.dump(2) + "\n "; }, nullptr},
      {"no nonce", [&](auto& r) { info(r).erase("nonce"); return r.dump(); }, "missing field `nonce`"},
      {"no id and no nonce", [&](auto& r) { info(r).erase("nonce"); info(r).erase("id"); return r.dump(); },
       "missing field `id`"},
      {"signer_email twice, first null",
       [&](auto& r) {
         // The first value is null on purpose: a duplicate is known by the key having been seen,
         // not by a value having been stored.
         info(r)["signer_email"] = nullptr;
         std::string text = r.dump();
         return text.substr(0, text.size() - 3) + R"(,"signer_email":"a@b"}}})";
       },
       "duplicate field `signer_email`"},
      {"certificate_version -1", [&](auto& r) { info(r)["certificate_version"] = -1; return r.dump(); },
       "invalid value: integer `-1`, expected u32"},
      {"certificate_version 2^32", [&](auto& r) { info(r)["certificate_version"] = 4294967296ull; return r.dump(); },
       "invalid value: integer `4294967296`, expected u32"},
      {"certificate_version 1.0", [&](auto& r) { info(r)["certificate_version"] = 1.0; return r.dump(); },
       "invalid type: floating point `1.0`, expected u32"},
      {"nonce null", [&](auto& r) { info(r)["nonce"] = nullptr; return r.dump(); },
       "invalid type: null, expected a string"},
      {"attestation without a key", [&](auto& r) { info(r)["certificate_attestation"].erase("keyUsage"); return r.dump(); },
       "missing field `keyUsage`"},
      {"no data", [](auto&) { return std::string("{}"); }, "missing field `data`"},
      {"empty body", [](auto&) { return std::string(); }, "EOF while parsing a value"},
      {"trailing characters", [](auto& r) { return r.dump() + "x"; }, "trailing characters"},
      {"envelope of another type", [](auto&) { return std::string("5"); },
       "invalid type: integer `5`, expected struct SignZemoResponse"},
      {"empty envelope array", [](auto&) { return std::string("[]"); },
       "invalid length 0, expected struct SignZemoResponse with 1 element"},
      {"short data array", [](auto&) { return std::string(R"({"data":["c2ln"]})"); },
       "invalid length 1, expected struct SignData with 2 elements"},
      {"data of another type", [](auto&) { return std::string(R"({"data":"x"})"); },
       "invalid type: string \"x\", expected struct SignData"},
      {"short info array", [](auto&) { return std::string(R"({"data":["c2ln",["id",3]]})"); },
       "invalid length 2, expected struct ServerSignatureInfo with 21 elements"},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json reply = reply_json();
    const std::string body = c.body(reply);
    auto read = store::parse_sign_reply(body);
    if (c.error_start == nullptr) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_TRUE(read.error().starts_with(std::string(c.error_start) + " at line ")) << c.name << ": " << read.error();
    }
  }
  // Many fields are missing here, and id is the one named, as the first in field order. Column 55
  // is the brace that closes signature_info, the 55th character, where the reader learns that no
  // further key follows.
  EXPECT_EQ(store::parse_sign_reply(R"({"data":{"signature":"x","signature_info":{"nonce":"n"}}})").error(),
            "missing field `id` at line 1 column 55");
}

TEST(SignReply, PositionalRepliesReadAsObjects) {
  const nlohmann::ordered_json object = reply_json();
  nlohmann::ordered_json info_array = nlohmann::ordered_json::array();
  // Drops the keys and keeps the values in the order reply_json wrote them, so moving a key there
  // would put values into the wrong fields.
  for (const auto& [key, value] : object["data"]["signature_info"].items()) info_array.push_back(value);
  info_array.push_back(nullptr);  // expires_at
  // An array stands for each record: the envelope holds one element, data, and data holds two, the
  // signature and the info. The attestation inside the info stays an object.
  const nlohmann::ordered_json positional =
      nlohmann::ordered_json::array({nlohmann::ordered_json::array({object["data"]["signature"], info_array})});
  auto from_object = store::parse_sign_reply(object.dump());
  auto from_array = store::parse_sign_reply(positional.dump());
  ASSERT_TRUE(from_object) << from_object.error();
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(store::signature_info_from_reply(from_array->signature_info),
            store::signature_info_from_reply(from_object->signature_info));
}

TEST(SignRequest, BodyIsCompactWithOptionalKeysLeftOut) {
  EXPECT_EQ(store::serialize_sign_request({"c", "sha256:ab", "r", std::nullopt, std::nullopt}),
            R"({"certificateId":"c","asarHash":"sha256:ab","requestId":"r"})");
  // An empty version is still written, since only an absent optional drops its key; the quote and
  // the newline come out escaped.
  EXPECT_EQ(store::serialize_sign_request({"c\"1", "h", "r", "", "b\n"}),
            R"({"certificateId":"c\"1","asarHash":"h","requestId":"r","version":"","buildId":"b\n"})");
}

TEST(SignRequest, RequestIdIsAVersion4UuidInLowerCase) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  // Byte 6 has its high half replaced by 4 and byte 8 its top two bits by 10, so 0xFF becomes 4f
  // and bf, and zero becomes 40 and 80. All ones and all zeros together show bits both cleared and
  // set.
  EXPECT_EQ(store::uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(store::uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
  auto a = store::new_request_id();
  auto b = store::new_request_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
}

}  // namespace
