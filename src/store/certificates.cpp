/*
 * Reads the store's certificate reply into records and recasts them for the interface with a
 * verdict of the program's own. The field tables drive the parse, and fetch_certificates joins the
 * request with it for both the list command and the signing path. For the list, each record is
 * tested against its attestation before its strings are moved into an entry. A failed test lowers
 * that one entry, whereas a failed request or parse leaves no list at all.
 */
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
using json::field_reader;
using json::Node;
using json::Presence;
using json::read_string;
using Cert = CertificateData;

// Row order carries meaning, because it is also the order of the array form: a row put in the
// middle shifts the position of those after it. The three Optional rows are the ones whose members
// are std::optional. The array size must be raised together with a new row, or the initializer
// does not compile.
const std::array<Field<Cert>, 15> kCertificateFields{{
    {"certificateId", Presence::Required, &field_reader<&Cert::certificate_id, read_string>},
    {"certificateVersion", Presence::Required, &field_reader<&Cert::certificate_version, json::read_u32>},
    {"issuanceType", Presence::Required, &field_reader<&Cert::issuance_type, read_string>},
    {"appId", Presence::Required, &field_reader<&Cert::app_id, read_string>},
    {"appName", Presence::Required, &field_reader<&Cert::app_name, read_string>},
    {"mainExe", Presence::Optional, &field_reader<&Cert::main_exe, read_string>},
    {"publicKey", Presence::Required, &field_reader<&Cert::public_key, read_string>},
    {"publicKeyFingerprint", Presence::Required, &field_reader<&Cert::public_key_fingerprint, read_string>},
    {"certificateAttestation", Presence::Optional,
     &field_reader<&Cert::certificate_attestation, crypto::read_certificate_attestation>},
    {"algorithm", Presence::Required, &field_reader<&Cert::algorithm, read_string>},
    {"status", Presence::Required, &field_reader<&Cert::status, read_string>},
    {"issuedAt", Presence::Required, &field_reader<&Cert::issued_at, read_string>},
    {"expiresAt", Presence::Required, &field_reader<&Cert::expires_at, read_string>},
    {"canSign", Presence::Required, &field_reader<&Cert::can_sign, json::read_bool>},
    {"unavailableReason", Presence::Optional, &field_reader<&Cert::unavailable_reason, read_string>},
}};
const json::Schema<CertificateData> kCertificateSchema{"struct CertificateData", kCertificateFields};

// Exists so that the outer object can be bound by the same table mechanism as the certificates
// inside it.
struct CertificateListResponse {
  std::vector<CertificateData> data;
};

// Gives the nested list the one-argument reader shape that field_reader takes as a template
// argument in the table below.
std::expected<std::vector<CertificateData>, BindError> read_certificates(const Node& node) {
  return json::read_list<CertificateData>(node, json::read_record<CertificateData, kCertificateSchema, true>);
}

const std::array<Field<CertificateListResponse>, 1> kListFields{{
    {"data", Presence::Required, &field_reader<&CertificateListResponse::data, read_certificates>},
}};
const json::Schema<CertificateListResponse> kListSchema{"struct CertificateListResponse", kListFields};

// Unicode White_Space code points (PropList.txt).
bool is_white_space(char32_t c) {
  // Both ends of each range count: 0x2000 to 0x200A are spaces here, while 0x200B (zero width
  // space) is not, so a token made of it is not blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Walks the token one code point at a time and stops at the first that is not white space. Bytes
// that are not valid UTF-8 count as content, so such a token is not blank. For example, the bytes
// C2 A0 20 decode to 0xA0 (two bytes) and 0x20 (one byte), which leaves nothing and gives true. An
// empty token skips the loop and is blank too.
bool is_blank_token(std::string_view token) {
  while (!token.empty()) {
    const auto step = text::decode_utf8_step(token);
    if (!step.valid || !is_white_space(step.code)) return false;
    // Advancing by the decoded length, not by one byte, keeps the next step at the start of a
    // character.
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
  auto body = store_call(client, access_token, "GET", "/api/signature/certificates", std::nullopt,
                         {.send_failed = "获取证书列表请求失败", .failed = "获取证书列表失败"});
  // The call's error is handed on unchanged, so its status and wording stay as store_call made
  // them.
  if (!body) return std::unexpected(std::move(body.error()));
  auto list = parse_certificate_list(*body);
  // The parser reports plain text; wrapping it in a StoreError lets callers format both kinds of
  // failure through format_store_error.
  if (!list) return std::unexpected(store_failure(fmt::format("解析证书列表响应失败: {}", list.error())));
  return std::move(*list);
}

// The result owns no text, so the certificate must outlive it and must not be moved from while it
// is in use.
crypto::ExpectedIdentity certificate_identity(const CertificateData& certificate) {
  return crypto::ExpectedIdentity{
      .certificate_id = certificate.certificate_id,
      .certificate_version = certificate.certificate_version,
      .public_key = certificate.public_key,
      .app_id = certificate.app_id,
      .app_name = certificate.app_name,
      .main_exe = certificate.main_exe ? std::string_view(*certificate.main_exe) : std::string_view(),
  };
}

// Runs the same two checks as resolve_signing_certificate, but folds their error texts into a
// plain false, as the list shows one fixed reason for each of these failures.
bool certificate_attestation_holds(const CertificateData& certificate) {
  if (!certificate.certificate_attestation) return false;
  const auto& attestation = *certificate.certificate_attestation;
  if (!crypto::verify_certificate_attestation(attestation)) return false;
  return crypto::check_attestation_identity(attestation, certificate_identity(certificate)).has_value();
}

CertificateEntry map_certificate_entry(CertificateData certificate) {
  // This has to come before the moves below: the identity check reads the id, key and names
  // through views, and would otherwise compare the attestation with moved-from strings.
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
  // A failed attestation outranks the store's verdict in both directions of canSign. An entry that
  // arrives with canSign false and some other reason also leaves with kAttestationInvalidReason.
  // When the attestation holds, a false canSign and its reason pass through untouched.
  if (!verified) {
    entry.can_sign = false;
    entry.unavailable_reason = std::string(kAttestationInvalidReason);
  }
  return entry;
}

nlohmann::ordered_json serialize_certificate_list(const std::vector<CertificateEntry>& entries) {
  // An absent value is written as an explicit null, so the key is present in each object whatever
  // the certificate lacks.
  auto optional = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  // Starting from array() makes an empty list serialize as [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    // ordered_json keeps insertion order, so the sequence of assignments below is the key order of
    // the output.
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

// Checks the token, fetches with a client made for this call, then maps record by record. Since
// map_certificate_entry cannot refuse a record, the result has as many entries as the store sent,
// in the same order.
std::expected<std::vector<CertificateEntry>, std::string> list_certificates(std::string_view access_token) {
  // The trimmed form only decides blankness; the token travels on as given.
  if (is_blank_token(access_token)) return std::unexpected(std::string("未提供登录凭据，请重新登录"));
  StoreClient client = store_client_new(api_base_url());
  auto certificates = fetch_certificates(client, access_token);
  if (!certificates) return std::unexpected(fmt::format("获取证书列表失败: {}", format_store_error(certificates.error())));
  std::vector<CertificateEntry> entries;
  entries.reserve(certificates->size());
  // The fetched records are used up here; `certificates` holds moved-from strings afterwards and
  // is not read again.
  for (auto& certificate : *certificates) entries.push_back(map_certificate_entry(std::move(certificate)));
  return entries;
}

}  // namespace store
