/*
 * Converts a signature record to JSON and back. Writing builds a JSON object from the record and
 * hands it to the exact writer, so the compact and pretty forms share their content and differ
 * only in layout. Reading parses the bytes into a node, lets the node's kind choose between two
 * schemas, and binds the values into a new record. Both schemas come from one field table, so a
 * new field needs a row there and a matching line in the object builder.
 */
#include "zemo_v2/signature_manifest.h"

#include <array>

#include "crypto/json_text.h"
#include "json/binder.h"
#include "json/reader.h"

namespace zemo_v2 {
namespace {

using json::field_reader;
using json::read_string;
using json::read_u32;
using Info = SignatureInfo;

constexpr auto R = json::Presence::Required;

// The first 12 fields are the same in both forms; signerEmail differs: an object may leave it
// out, while the array form must hold all 13 values (the 13th may be null).
template <json::Presence email>
constexpr std::array<json::Field<Info>, 13> fields() {
  // Row order is the element order of the array form, so moving a row makes the reader put array
  // values into other members. Keep it in step with the assignments in signature_info_to_json.
  return {{
      {"signatureVersion", R, &field_reader<&Info::signature_version, read_u32>},
      {"certificateId", R, &field_reader<&Info::certificate_id, read_string>},
      {"certificateVersion", R, &field_reader<&Info::certificate_version, read_u32>},
      {"certificateAttestation", R,
       &field_reader<&Info::certificate_attestation, crypto::read_certificate_attestation>},
      {"appId", R, &field_reader<&Info::app_id, read_string>},
      {"appName", R, &field_reader<&Info::app_name, read_string>},
      {"mainExe", R, &field_reader<&Info::main_exe, read_string>},
      {"fileHash", R, &field_reader<&Info::file_hash, read_string>},
      {"signedAt", R, &field_reader<&Info::signed_at, read_string>},
      {"requestId", R, &field_reader<&Info::request_id, read_string>},
      {"nonce", R, &field_reader<&Info::nonce, read_string>},
      {"signerId", R, &field_reader<&Info::signer_id, read_string>},
      {"signerEmail", email, &field_reader<&Info::signer_email, json::read_optional_string>},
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
  // An email that is present but empty still gets its key, which keeps it apart from an absent
  // one.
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
  // Only an array takes the array schema. A number or a string goes to the object schema too,
  // where binding fails with the type error.
  const auto& schema = node->kind == json::Kind::Array ? kArraySchema : kObjectSchema;
  // Returned only after binding succeeds, so a half-filled record never reaches the caller.
  SignatureInfo record;
  if (auto r = json::bind_into(*node, schema, record, true); !r) return std::unexpected(json::to_text(r.error()));
  return record;
}

}  // namespace zemo_v2
