/*
 * Writes a signing request as JSON, posts it, binds the reply to typed records and then checks
 * that reply against the selected certificate and the values that were sent. Parsing, driven by
 * the field tables, settles only the shape of a reply; its values are not judged until
 * verify_sign_reply. That check therefore has to run between request_signature and
 * signature_info_from_reply, which copies fields without looking at them. No state is kept here
 * between calls, so the caller carries the digest and the request id from the request to the
 * check.
 */
#include "store/signing_exchange.h"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "crypto/digests.h"
#include "crypto/ed25519.h"
#include "json/binder.h"
#include "json/writer.h"
#include "zemo_v2/container.h"

namespace store {

namespace {

using json::Field;
using json::field_reader;
using json::Presence;
using json::read_string;
using json::read_u32;
using Info = ServerSignatureInfo;

// Only signer_email and expires_at may be missing; a reply that lacks one of the other nineteen
// does not parse. The entries follow the struct's declaration order, which is also the order of
// the array form, so an entry added in the middle would shift those after it.
const std::array<Field<Info>, 21> kInfoFields{{
    {"id", Presence::Required, &field_reader<&Info::id, read_string>},
    {"signature_version", Presence::Required, &field_reader<&Info::signature_version, read_u32>},
    {"certificate_id", Presence::Required, &field_reader<&Info::certificate_id, read_string>},
    {"certificate_version", Presence::Required, &field_reader<&Info::certificate_version, read_u32>},
    {"public_key_fingerprint", Presence::Required, &field_reader<&Info::public_key_fingerprint, read_string>},
    {"certificate_attestation", Presence::Required,
     &field_reader<&Info::certificate_attestation, crypto::read_certificate_attestation>},
    {"app_id", Presence::Required, &field_reader<&Info::app_id, read_string>},
    {"app_name", Presence::Required, &field_reader<&Info::app_name, read_string>},
    {"app_signature", Presence::Required, &field_reader<&Info::app_signature, read_string>},
    {"main_exe", Presence::Required, &field_reader<&Info::main_exe, read_string>},
    {"asar_hash", Presence::Required, &field_reader<&Info::asar_hash, read_string>},
    {"file_hash", Presence::Required, &field_reader<&Info::file_hash, read_string>},
    {"signed_at", Presence::Required, &field_reader<&Info::signed_at, read_string>},
    {"nonce", Presence::Required, &field_reader<&Info::nonce, read_string>},
    {"request_id", Presence::Required, &field_reader<&Info::request_id, read_string>},
    {"signature_algorithm", Presence::Required, &field_reader<&Info::signature_algorithm, read_string>},
    {"hash_algorithm", Presence::Required, &field_reader<&Info::hash_algorithm, read_string>},
    {"signer_id", Presence::Required, &field_reader<&Info::signer_id, read_string>},
    {"signer_name", Presence::Required, &field_reader<&Info::signer_name, read_string>},
    {"signer_email", Presence::Optional, &field_reader<&Info::signer_email, read_string>},
    {"expires_at", Presence::Optional, &field_reader<&Info::expires_at, read_string>},
}};
// Has to be a namespace-scope object and stand before the next table, which names it as a template
// argument.
const json::Schema<Info> kInfoSchema{"struct ServerSignatureInfo", kInfoFields};

const std::array<Field<SignData>, 2> kDataFields{{
    {"signature", Presence::Required, &field_reader<&SignData::signature, read_string>},
    {"signature_info", Presence::Required,
     &field_reader<&SignData::signature_info, json::read_record<Info, kInfoSchema, true>>},
}};
const json::Schema<SignData> kDataSchema{"struct SignData", kDataFields};

// The outer object of the reply. It serves parsing alone: parse_sign_reply moves its one member
// out and drops the rest.
struct SignZemoResponse {
  SignData data;
};
const std::array<Field<SignZemoResponse>, 1> kEnvelopeFields{{
    {"data", Presence::Required,
     &field_reader<&SignZemoResponse::data, json::read_record<SignData, kDataSchema, true>>},
}};
const json::Schema<SignZemoResponse> kEnvelopeSchema{"struct SignZemoResponse", kEnvelopeFields};

// One text for all the field comparisons of step 6, so a failure does not tell which field
// differed.
constexpr std::string_view kReplyMismatch = "服务器签名响应与所选证书或构建内容不一致";

}  // namespace

// The test for version and buildId is on presence, not content: an empty string that is present is
// still written.
std::string serialize_sign_request(const SignRequest& request) {
  json::Object body = json::Object::object();
  body["certificateId"] = request.certificate_id;
  body["asarHash"] = request.asar_hash;
  body["requestId"] = request.request_id;
  if (request.version) body["version"] = *request.version;
  if (request.build_id) body["buildId"] = *request.build_id;
  return json::write_compact(body);
}

// A reply about the wrong certificate or digest still parses, since no value is compared with the
// request here.
std::expected<SignData, std::string> parse_sign_reply(std::string_view body) {
  auto envelope = json::parse_record(body, kEnvelopeSchema);
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->data);
}

// Failures of store_call pass through as they are, while a parse error is wrapped by
// store_failure, so the caller can format both kinds as one StoreError.
std::expected<SignData, StoreError> request_signature(StoreClient& client, std::string_view access_token,
                                                      const SignRequest& request) {
  auto body = store_call(client, access_token, "POST", "/api/signature/sign", serialize_sign_request(request),
                         {.send_failed = "签名请求失败", .failed = "签名失败"});
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = parse_sign_reply(*body);
  if (!reply) return std::unexpected(store_failure(fmt::format("解析签名响应失败: {}", reply.error())));
  return std::move(*reply);
}

// The certificate, the digest and the request id are the caller's side, and what the reply claims
// is measured against them. Each step returns at once, so moving one changes which text is
// reported when several things are wrong. The result is the decoded signature, which spares the
// caller a second Base64 decoding.
std::expected<std::array<std::uint8_t, 64>, std::string> verify_sign_reply(const CertificateData& certificate,
                                                                           const SignData& reply,
                                                                           std::string_view content_digest,
                                                                           std::string_view request_id) {
  const ServerSignatureInfo& info = reply.signature_info;
  // 1. The digest that was sent, in normal form.
  auto digest = crypto::normalize_sha256_hash(content_digest);
  // From here on the normal form stands in for content_digest, both in the hash comparisons and in
  // the signed message.
  if (!digest) return std::unexpected(digest.error());
  // 2. The certificate must bind a main executable.
  if (!certificate.main_exe) return std::unexpected(std::string("证书缺少主程序绑定"));
  // 3. The reply's attestation must come from the platform root.
  if (auto root = crypto::verify_certificate_attestation(info.certificate_attestation); !root) {
    return std::unexpected(fmt::format("服务器返回的 Tessaline 平台证书证明无效: {}", root.error()));
  }
  // 4. It must name the reply's identity and the selected certificate's key text.
  const crypto::ExpectedIdentity identity{
      .certificate_id = info.certificate_id,
      .certificate_version = info.certificate_version,
      .public_key = certificate.public_key,
      .app_id = info.app_id,
      .app_name = info.app_name,
      .main_exe = info.main_exe,
  };
  // The identity mixes two sources: the ids and names come from the reply, the public key from the
  // certificate. Step 6 then ties those reply fields to the certificate too.
  if (auto same = crypto::check_attestation_identity(info.certificate_attestation, identity); !same) {
    return std::unexpected(same.error());
  }
  // 5. It must be the very attestation of the certificate list, all twelve fields.
  if (!certificate.certificate_attestation || !(*certificate.certificate_attestation == info.certificate_attestation)) {
    return std::unexpected(std::string("签名响应中的证书证明与所选证书不一致"));
  }
  // 6. The reply's fields, in this order; the digests compare in normal form and a malformed
  // one fails at its turn with the digest text.
  const std::string_view main_exe = *certificate.main_exe;
  // The certificate side has no separate app signature: app_signature must equal its app_id, just
  // as the reply's app_id must. Reading main_exe without a test relies on step 2 having returned
  // when it was absent.
  if (info.signature_version != 3 || info.certificate_id != certificate.certificate_id ||
      info.certificate_version != certificate.certificate_version || info.app_id != certificate.app_id ||
      info.app_signature != certificate.app_id || info.app_name != certificate.app_name || info.main_exe != main_exe) {
    return std::unexpected(std::string(kReplyMismatch));
  }
  // Both hashes must equal the digest that was sent, so two that agree only with each other are
  // refused. file_hash is tried first, which decides the text when both are bad.
  for (const std::string* hash : {&info.file_hash, &info.asar_hash}) {
    auto normal = crypto::normalize_sha256_hash(*hash);
    if (!normal) return std::unexpected(normal.error());
    if (*normal != *digest) return std::unexpected(std::string(kReplyMismatch));
  }
  // The request id ties the reply to this request: a reply to an earlier one fails even when its
  // certificate and digest match. The algorithm names are compared exactly, so "sha256" in lower
  // case is refused.
  if (info.request_id != request_id || info.signature_algorithm != "Ed25519" || info.hash_algorithm != "SHA256" ||
      info.public_key_fingerprint != certificate.public_key_fingerprint) {
    return std::unexpected(std::string(kReplyMismatch));
  }
  // 7. The certificate's own key; the attestation checks above already decoded the same text,
  // these texts stay for a key that reaches here some other way.
  auto key_bytes = crypto::decode_base64(certificate.public_key);
  if (!key_bytes) return std::unexpected(fmt::format("证书公钥解码失败: {}", key_bytes.error()));
  // Must come before the copy, because std::copy does not check the room in key_array: 33 decoded
  // bytes would run past its end, and 31 would leave a zero byte in the key.
  if (key_bytes->size() != 32) return std::unexpected(std::string("证书公钥长度不是 32 字节"));
  std::array<std::uint8_t, 32> key_array{};
  std::copy(key_bytes->begin(), key_bytes->end(), key_array.begin());
  auto key = crypto::public_key_from_bytes(key_array);
  if (!key) return std::unexpected(fmt::format("证书公钥无效: {}", key.error()));
  // 8. The reply's signature, 64 bytes of Base64.
  auto signature_bytes = crypto::decode_base64(reply.signature);
  if (!signature_bytes) return std::unexpected(fmt::format("签名解码失败: {}", signature_bytes.error()));
  // Guards the copy into the 64-byte array in the same way. A signature of the right length is 88
  // Base64 characters with padding.
  if (signature_bytes->size() != 64) return std::unexpected(std::string("服务器签名长度不是 64 字节"));
  std::array<std::uint8_t, 64> signature{};
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());
  // 9. The signed message, rebuilt from the reply's own fields.
  auto message = zemo_v2::build_signature_message(info.certificate_id, info.app_id, info.app_name, info.main_exe,
                                                  *digest, info.certificate_attestation);
  if (!message) return std::unexpected(message.error());
  // 10. Verified with the certificate's key, never one taken from the reply.
  if (!crypto::verify_ed25519(*key, *message, signature)) {
    return std::unexpected(std::string("服务器返回的 Ed25519 签名本地验证失败"));
  }
  return signature;
}

// Call it only for a reply that verify_sign_reply has accepted. asar_hash is not carried over; the
// check has already shown it equal to file_hash in normal form. The record id is not part of the
// manifest either and travels beside it in SignedReply.
zemo_v2::SignatureInfo signature_info_from_reply(const ServerSignatureInfo& info) {
  zemo_v2::SignatureInfo manifest;
  manifest.signature_version = info.signature_version;
  manifest.certificate_id = info.certificate_id;
  manifest.certificate_version = info.certificate_version;
  manifest.certificate_attestation = info.certificate_attestation;
  manifest.app_id = info.app_id;
  manifest.app_name = info.app_name;
  manifest.main_exe = info.main_exe;
  manifest.file_hash = info.file_hash;
  manifest.signed_at = info.signed_at;
  manifest.request_id = info.request_id;
  manifest.nonce = info.nonce;
  manifest.signer_id = info.signer_id;
  manifest.signer_email = info.signer_email;
  return manifest;
}

}  // namespace store
