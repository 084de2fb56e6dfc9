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

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;
using Info = ServerSignatureInfo;

template <class T, std::string T::*member>
std::expected<void, BindError> text_field(const Node& node, T& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

template <class T, std::optional<std::string> T::*member>
std::expected<void, BindError> optional_text_field(const Node& node, T& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

template <class T, std::uint32_t T::*member>
std::expected<void, BindError> u32_field(const Node& node, T& record) {
  auto v = json::read_u32(node);
  if (!v) return std::unexpected(v.error());
  record.*member = *v;
  return {};
}

const std::array<Field<Info>, 21> kInfoFields{{
    {"id", Presence::Required, text_field<Info, &Info::id>},
    {"signature_version", Presence::Required, u32_field<Info, &Info::signature_version>},
    {"certificate_id", Presence::Required, text_field<Info, &Info::certificate_id>},
    {"certificate_version", Presence::Required, u32_field<Info, &Info::certificate_version>},
    {"public_key_fingerprint", Presence::Required, text_field<Info, &Info::public_key_fingerprint>},
    {"certificate_attestation", Presence::Required,
     [](const Node& node, Info& r) -> std::expected<void, BindError> {
       auto v = crypto::read_certificate_attestation(node);
       if (!v) return std::unexpected(v.error());
       r.certificate_attestation = std::move(*v);
       return {};
     }},
    {"app_id", Presence::Required, text_field<Info, &Info::app_id>},
    {"app_name", Presence::Required, text_field<Info, &Info::app_name>},
    {"app_signature", Presence::Required, text_field<Info, &Info::app_signature>},
    {"main_exe", Presence::Required, text_field<Info, &Info::main_exe>},
    {"asar_hash", Presence::Required, text_field<Info, &Info::asar_hash>},
    {"file_hash", Presence::Required, text_field<Info, &Info::file_hash>},
    {"signed_at", Presence::Required, text_field<Info, &Info::signed_at>},
    {"nonce", Presence::Required, text_field<Info, &Info::nonce>},
    {"request_id", Presence::Required, text_field<Info, &Info::request_id>},
    {"signature_algorithm", Presence::Required, text_field<Info, &Info::signature_algorithm>},
    {"hash_algorithm", Presence::Required, text_field<Info, &Info::hash_algorithm>},
    {"signer_id", Presence::Required, text_field<Info, &Info::signer_id>},
    {"signer_name", Presence::Required, text_field<Info, &Info::signer_name>},
    {"signer_email", Presence::Optional, optional_text_field<Info, &Info::signer_email>},
    {"expires_at", Presence::Optional, optional_text_field<Info, &Info::expires_at>},
}};
const json::Schema<Info> kInfoSchema{"struct ServerSignatureInfo", kInfoFields};

const std::array<Field<SignData>, 2> kDataFields{{
    {"signature", Presence::Required, text_field<SignData, &SignData::signature>},
    {"signature_info", Presence::Required,
     [](const Node& node, SignData& r) -> std::expected<void, BindError> {
       return json::bind_into(node, kInfoSchema, r.signature_info, true);
     }},
}};
const json::Schema<SignData> kDataSchema{"struct SignData", kDataFields};

struct SignZemoResponse {
  SignData data;
};
const std::array<Field<SignZemoResponse>, 1> kEnvelopeFields{{
    {"data", Presence::Required,
     [](const Node& node, SignZemoResponse& r) -> std::expected<void, BindError> {
       return json::bind_into(node, kDataSchema, r.data, true);
     }},
}};
const json::Schema<SignZemoResponse> kEnvelopeSchema{"struct SignZemoResponse", kEnvelopeFields};

constexpr std::string_view kReplyMismatch = "服务器签名响应与所选证书或构建内容不一致";

}  // namespace

std::string serialize_sign_request(const SignRequest& request) {
  json::Object body = json::Object::object();
  body["certificateId"] = request.certificate_id;
  body["asarHash"] = request.asar_hash;
  body["requestId"] = request.request_id;
  if (request.version) body["version"] = *request.version;
  if (request.build_id) body["buildId"] = *request.build_id;
  return json::write_compact(body);
}

std::expected<SignData, std::string> parse_sign_reply(std::string_view body) {
  auto envelope = json::parse_record(body, kEnvelopeSchema);
  if (!envelope) return std::unexpected(envelope.error());
  return std::move(envelope->data);
}

std::expected<SignData, StoreError> request_signature(StoreClient& client, std::string_view access_token,
                                                      const SignRequest& request) {
  net::Request http;
  http.method = "POST";
  http.url = client.base_url + "/api/signature/sign";
  http.headers.push_back(bearer_header(access_token));
  http.headers.push_back({"Content-Type", "application/json", false});
  http.body = serialize_sign_request(request);
  auto response = client.http->send(http);
  if (!response) return std::unexpected(store_failure(fmt::format("签名请求失败: {}", response.error())));
  const std::string body = response->body.value_or(std::string());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(store_error_from_response("签名失败", response->status, body));
  }
  auto reply = parse_sign_reply(body);
  if (!reply) return std::unexpected(store_failure(fmt::format("解析签名响应失败: {}", reply.error())));
  return std::move(*reply);
}

std::expected<std::array<std::uint8_t, 64>, std::string> verify_sign_reply(const CertificateData& certificate,
                                                                           const SignData& reply,
                                                                           std::string_view content_digest,
                                                                           std::string_view request_id) {
  const ServerSignatureInfo& info = reply.signature_info;
  // 1. The digest that was sent, in normal form.
  auto digest = crypto::normalize_sha256_hash(content_digest);
  if (!digest) return std::unexpected(digest.error());
  // 2.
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
  if (info.signature_version != 3 || info.certificate_id != certificate.certificate_id ||
      info.certificate_version != certificate.certificate_version || info.app_id != certificate.app_id ||
      info.app_signature != certificate.app_id || info.app_name != certificate.app_name || info.main_exe != main_exe) {
    return std::unexpected(std::string(kReplyMismatch));
  }
  for (const std::string* hash : {&info.file_hash, &info.asar_hash}) {
    auto normal = crypto::normalize_sha256_hash(*hash);
    if (!normal) return std::unexpected(normal.error());
    if (*normal != *digest) return std::unexpected(std::string(kReplyMismatch));
  }
  if (info.request_id != request_id || info.signature_algorithm != "Ed25519" || info.hash_algorithm != "SHA256" ||
      info.public_key_fingerprint != certificate.public_key_fingerprint) {
    return std::unexpected(std::string(kReplyMismatch));
  }
  // 7. The certificate's own key; the attestation checks above already decoded the same text,
  // these texts stay for a key that reaches here some other way.
  auto key_bytes = crypto::decode_base64(certificate.public_key);
  if (!key_bytes) return std::unexpected(fmt::format("证书公钥解码失败: {}", key_bytes.error()));
  if (key_bytes->size() != 32) return std::unexpected(std::string("证书公钥长度不是 32 字节"));
  std::array<std::uint8_t, 32> key_array{};
  std::copy(key_bytes->begin(), key_bytes->end(), key_array.begin());
  auto key = crypto::public_key_from_bytes(key_array);
  if (!key) return std::unexpected(fmt::format("证书公钥无效: {}", key.error()));
  // 8.
  auto signature_bytes = crypto::decode_base64(reply.signature);
  if (!signature_bytes) return std::unexpected(fmt::format("签名解码失败: {}", signature_bytes.error()));
  if (signature_bytes->size() != 64) return std::unexpected(std::string("服务器签名长度不是 64 字节"));
  std::array<std::uint8_t, 64> signature{};
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());
  // 9.
  auto message = zemo_v2::build_signature_message(info.certificate_id, info.app_id, info.app_name, info.main_exe,
                                                  *digest, info.certificate_attestation);
  if (!message) return std::unexpected(message.error());
  // 10. Verified with the certificate's key, never one taken from the reply.
  if (!crypto::verify_ed25519(*key, *message, signature)) {
    return std::unexpected(std::string("服务器返回的 Ed25519 签名本地验证失败"));
  }
  return signature;
}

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
