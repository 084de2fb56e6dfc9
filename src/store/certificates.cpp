#include "store/certificates.h"

#include <array>

#include <fmt/format.h>

#include "json/binder.h"
#include "store/endpoints.h"
#include "text/path_text.h"

namespace store {

namespace {

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;

template <std::string CertificateData::*member>
std::expected<void, BindError> text_field(const Node& node, CertificateData& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

template <std::optional<std::string> CertificateData::*member>
std::expected<void, BindError> optional_text_field(const Node& node, CertificateData& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

const std::array<Field<CertificateData>, 15> kCertificateFields{{
    {"certificateId", Presence::Required, text_field<&CertificateData::certificate_id>},
    {"certificateVersion", Presence::Required,
     [](const Node& node, CertificateData& r) -> std::expected<void, BindError> {
       auto v = json::read_u32(node);
       if (!v) return std::unexpected(v.error());
       r.certificate_version = *v;
       return {};
     }},
    {"issuanceType", Presence::Required, text_field<&CertificateData::issuance_type>},
    {"appId", Presence::Required, text_field<&CertificateData::app_id>},
    {"appName", Presence::Required, text_field<&CertificateData::app_name>},
    {"mainExe", Presence::Optional, optional_text_field<&CertificateData::main_exe>},
    {"publicKey", Presence::Required, text_field<&CertificateData::public_key>},
    {"publicKeyFingerprint", Presence::Required, text_field<&CertificateData::public_key_fingerprint>},
    {"certificateAttestation", Presence::Optional,
     [](const Node& node, CertificateData& r) -> std::expected<void, BindError> {
       auto v = crypto::read_certificate_attestation(node);
       if (!v) return std::unexpected(v.error());
       r.certificate_attestation = std::move(*v);
       return {};
     }},
    {"algorithm", Presence::Required, text_field<&CertificateData::algorithm>},
    {"status", Presence::Required, text_field<&CertificateData::status>},
    {"issuedAt", Presence::Required, text_field<&CertificateData::issued_at>},
    {"expiresAt", Presence::Required, text_field<&CertificateData::expires_at>},
    {"canSign", Presence::Required,
     [](const Node& node, CertificateData& r) -> std::expected<void, BindError> {
       auto v = json::read_bool(node);
       if (!v) return std::unexpected(v.error());
       r.can_sign = *v;
       return {};
     }},
    {"unavailableReason", Presence::Optional, optional_text_field<&CertificateData::unavailable_reason>},
}};
const json::Schema<CertificateData> kCertificateSchema{"struct CertificateData", kCertificateFields};

struct CertificateListResponse {
  std::vector<CertificateData> data;
};

const std::array<Field<CertificateListResponse>, 1> kListFields{{
    {"data", Presence::Required,
     [](const Node& node, CertificateListResponse& r) -> std::expected<void, BindError> {
       if (node.kind != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
       r.data.reserve(node.items.size());
       for (const Node& item : node.items) {
         CertificateData certificate;
         if (auto b = json::bind_into(item, kCertificateSchema, certificate, true); !b) return std::unexpected(b.error());
         r.data.push_back(std::move(certificate));
       }
       return {};
     }},
}};
const json::Schema<CertificateListResponse> kListSchema{"struct CertificateListResponse", kListFields};

// Unicode White_Space code points (PropList.txt).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_token(std::string_view token) {
  while (!token.empty()) {
    const auto step = text::decode_utf8_step(token);
    if (!step.valid || !is_white_space(step.code)) return false;
    token.remove_prefix(step.length);
  }
  return true;
}

std::expected<std::vector<CertificateData>, std::string> parse_certificate_list(std::string_view body) {
  auto list = json::parse_record(body, kListSchema);
  if (!list) return std::unexpected(list.error());
  return std::move(list->data);
}

std::expected<std::vector<CertificateData>, StoreError> fetch_certificates(StoreClient& client,
                                                                           std::string_view access_token) {
  net::Request request;
  request.method = "GET";
  request.url = client.base_url + "/api/signature/certificates";
  request.headers.push_back(bearer_header(access_token));
  auto response = client.http->send(request);
  if (!response) return std::unexpected(store_failure(fmt::format("获取证书列表请求失败: {}", response.error())));
  // An unreadable body counts as empty; the reading error is dropped.
  const std::string body = response->body.value_or(std::string());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(store_error_from_response("获取证书列表失败", response->status, body));
  }
  auto list = parse_certificate_list(body);
  if (!list) return std::unexpected(store_failure(fmt::format("解析证书列表响应失败: {}", list.error())));
  return std::move(*list);
}

bool certificate_attestation_holds(const CertificateData& certificate) {
  if (!certificate.certificate_attestation) return false;
  const auto& attestation = *certificate.certificate_attestation;
  if (!crypto::verify_certificate_attestation(attestation)) return false;
  const crypto::ExpectedIdentity expected{
      .certificate_id = certificate.certificate_id,
      .certificate_version = certificate.certificate_version,
      .public_key = certificate.public_key,
      .app_id = certificate.app_id,
      .app_name = certificate.app_name,
      .main_exe = certificate.main_exe ? std::string_view(*certificate.main_exe) : std::string_view(),
  };
  return crypto::check_attestation_identity(attestation, expected).has_value();
}

CertificateEntry map_certificate_entry(CertificateData certificate) {
  const bool verified = certificate_attestation_holds(certificate);
  CertificateEntry entry{
      .certificate_id = std::move(certificate.certificate_id),
      .certificate_version = certificate.certificate_version,
      .issuance_type = std::move(certificate.issuance_type),
      .app_id = std::move(certificate.app_id),
      .app_name = std::move(certificate.app_name),
      .main_exe = std::move(certificate.main_exe),
      .public_key = std::move(certificate.public_key),
      .public_key_fingerprint = std::move(certificate.public_key_fingerprint),
      .algorithm = std::move(certificate.algorithm),
      .status = std::move(certificate.status),
      .issued_at = std::move(certificate.issued_at),
      .expires_at = std::move(certificate.expires_at),
      .can_sign = certificate.can_sign,
      .unavailable_reason = std::move(certificate.unavailable_reason),
  };
  if (!verified) {
    entry.can_sign = false;
    entry.unavailable_reason = std::string(kAttestationInvalidReason);
  }
  return entry;
}

nlohmann::ordered_json serialize_certificate_list(const std::vector<CertificateEntry>& entries) {
  auto optional = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["certificateId"] = e.certificate_id;
    o["certificateVersion"] = e.certificate_version;
    o["issuanceType"] = e.issuance_type;
    o["appId"] = e.app_id;
    o["appName"] = e.app_name;
    o["mainExe"] = optional(e.main_exe);
    o["publicKey"] = e.public_key;
    o["publicKeyFingerprint"] = e.public_key_fingerprint;
    o["algorithm"] = e.algorithm;
    o["status"] = e.status;
    o["issuedAt"] = e.issued_at;
    o["expiresAt"] = e.expires_at;
    o["canSign"] = e.can_sign;
    o["unavailableReason"] = optional(e.unavailable_reason);
    list.push_back(std::move(o));
  }
  return list;
}

std::expected<std::vector<CertificateEntry>, std::string> list_certificates(std::string_view access_token) {
  // The trimmed form only decides blankness; the token travels on as given.
  if (is_blank_token(access_token)) return std::unexpected(std::string("未提供登录凭据，请重新登录"));
  StoreClient client = store_client_new(api_base_url());
  auto certificates = fetch_certificates(client, access_token);
  if (!certificates) return std::unexpected(fmt::format("获取证书列表失败: {}", format_store_error(certificates.error())));
  std::vector<CertificateEntry> entries;
  entries.reserve(certificates->size());
  for (auto& certificate : *certificates) entries.push_back(map_certificate_entry(std::move(certificate)));
  return entries;
}

}  // namespace store
