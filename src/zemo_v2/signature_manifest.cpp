#include "zemo_v2/signature_manifest.h"

#include <array>

#include "crypto/json_text.h"
#include "json/reader.h"

namespace zemo_v2 {
namespace {

using json::BindError;
using json::Node;
using Info = SignatureInfo;

template <std::string Info::*member>
std::expected<void, BindError> read_text(const Node& node, Info& record) {
  auto v = json::read_string(node);
  if (!v) return std::unexpected(v.error());
  record.*member = std::move(*v);
  return {};
}

template <std::uint32_t Info::*member>
std::expected<void, BindError> read_number(const Node& node, Info& record) {
  auto v = json::read_u32(node);
  if (!v) return std::unexpected(v.error());
  record.*member = *v;
  return {};
}

std::expected<void, BindError> read_attestation(const Node& node, Info& record) {
  auto v = crypto::read_certificate_attestation(node);
  if (!v) return std::unexpected(v.error());
  record.certificate_attestation = std::move(*v);
  return {};
}

std::expected<void, BindError> read_signer_email(const Node& node, Info& record) {
  auto v = json::read_optional_string(node);
  if (!v) return std::unexpected(v.error());
  record.signer_email = std::move(*v);
  return {};
}

constexpr auto R = json::Presence::Required;

// The first 12 fields are the same in both forms; signerEmail differs: an object may leave it
// out, while the array form must hold all 13 values (the 13th may be null).
template <json::Presence email>
constexpr std::array<json::Field<Info>, 13> fields() {
  return {{
      {"signatureVersion", R, &read_number<&Info::signature_version>},
      {"certificateId", R, &read_text<&Info::certificate_id>},
      {"certificateVersion", R, &read_number<&Info::certificate_version>},
      {"certificateAttestation", R, &read_attestation},
      {"appId", R, &read_text<&Info::app_id>},
      {"appName", R, &read_text<&Info::app_name>},
      {"mainExe", R, &read_text<&Info::main_exe>},
      {"fileHash", R, &read_text<&Info::file_hash>},
      {"signedAt", R, &read_text<&Info::signed_at>},
      {"requestId", R, &read_text<&Info::request_id>},
      {"nonce", R, &read_text<&Info::nonce>},
      {"signerId", R, &read_text<&Info::signer_id>},
      {"signerEmail", email, &read_signer_email},
  }};
}

constexpr auto kObjectFields = fields<json::Presence::Optional>();
constexpr auto kArrayFields = fields<json::Presence::Required>();
constexpr json::Schema<Info> kObjectSchema{"struct SignatureInfo", kObjectFields};
constexpr json::Schema<Info> kArraySchema{"struct SignatureInfo", kArrayFields};

}  // namespace

json::Object signature_info_to_json(const SignatureInfo& info) {
  json::Object o = json::Object::object();
  o["signatureVersion"] = info.signature_version;
  o["certificateId"] = info.certificate_id;
  o["certificateVersion"] = info.certificate_version;
  o["certificateAttestation"] = crypto::certificate_attestation_to_json(info.certificate_attestation);
  o["appId"] = info.app_id;
  o["appName"] = info.app_name;
  o["mainExe"] = info.main_exe;
  o["fileHash"] = info.file_hash;
  o["signedAt"] = info.signed_at;
  o["requestId"] = info.request_id;
  o["nonce"] = info.nonce;
  o["signerId"] = info.signer_id;
  if (info.signer_email) o["signerEmail"] = *info.signer_email;
  return o;
}

std::expected<std::string, std::string> serialize_signature_info(const SignatureInfo& info) {
  return crypto::write_json_exact(signature_info_to_json(info), false);
}

std::expected<std::string, std::string> serialize_signature_info_pretty(const SignatureInfo& info) {
  return crypto::write_json_exact(signature_info_to_json(info), true);
}

std::expected<SignatureInfo, std::string> parse_signature_info(std::string_view bytes) {
  auto node = json::parse(bytes);
  if (!node) return std::unexpected(node.error());
  const auto& schema = node->kind == json::Kind::Array ? kArraySchema : kObjectSchema;
  SignatureInfo record;
  if (auto r = json::bind_into(*node, schema, record, true); !r) return std::unexpected(json::to_text(r.error()));
  return record;
}

}  // namespace zemo_v2
