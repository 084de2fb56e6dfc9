/*
 * Converts certificate attestations between record and JSON, rebuilds the byte message the issuer
 * signed, and checks the signature against a root key. One field table drives reading from bytes
 * and from a parsed node; both writers share one object. Verification ties the root key to its
 * identifier, the attestation to that root and the signature to the rebuilt message, and only then
 * gives out the certificate's own key. The identity comparison is a separate step that checks no
 * signature, so passing it alone does not show who issued the record.
 */
#include "crypto/attestation.h"

#include <array>

#include "build_settings.h"
#include "crypto/base64.h"
#include "crypto/digests.h"
#include "crypto/json_text.h"

namespace crypto {
namespace {

using json::BindError;
using json::field_reader;
using json::Node;
using json::read_string;
using json::read_u32;
using Att = CertificateAttestation;

// The explicit length 13 keeps the closing NUL in the tag (12 characters plus one zero byte).
// Built from the pointer alone, the view would stop before the NUL and the signed bytes would
// differ.
constexpr std::string_view kMessageTag{"ZEMO-CERT-V1\0", 13};
constexpr std::string_view kKeyUsage = "zemo_sign";

constexpr auto R = json::Presence::Required;
// The array form is read by position, so the order here is part of the format. The keys must stay
// equal to those certificate_attestation_to_json writes, or written attestations could not be read
// back.
constexpr std::array<json::Field<Att>, 12> kFields{{
    {"attestationVersion", R, &field_reader<&Att::attestation_version, read_u32>},
    {"issuerKeyId", R, &field_reader<&Att::issuer_key_id, read_string>},
    {"certificateId", R, &field_reader<&Att::certificate_id, read_string>},
    {"certificateVersion", R, &field_reader<&Att::certificate_version, read_u32>},
    {"publicKey", R, &field_reader<&Att::public_key, read_string>},
    {"appId", R, &field_reader<&Att::app_id, read_string>},
    {"appName", R, &field_reader<&Att::app_name, read_string>},
    {"mainExe", R, &field_reader<&Att::main_exe, read_string>},
    {"issuedAt", R, &field_reader<&Att::issued_at, read_string>},
    {"expiresAt", R, &field_reader<&Att::expires_at, read_string>},
    {"keyUsage", R, &field_reader<&Att::key_usage, read_string>},
    {"issuerSignature", R, &field_reader<&Att::issuer_signature, read_string>},
}};
constexpr json::Schema<Att> kSchema{"struct CertificateAttestation", kFields};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_u32(Bytes& out, std::uint32_t v) { append_u32_le(out, v); }

constexpr std::string_view kIssuerMismatch = "certificate issuer does not match the Tessaline platform root";

}  // namespace

json::Object certificate_attestation_to_json(const CertificateAttestation& a) {
  json::Object o = json::Object::object();
  o["attestationVersion"] = a.attestation_version;
  o["issuerKeyId"] = a.issuer_key_id;
  o["certificateId"] = a.certificate_id;
  o["certificateVersion"] = a.certificate_version;
  o["publicKey"] = a.public_key;
  o["appId"] = a.app_id;
  o["appName"] = a.app_name;
  o["mainExe"] = a.main_exe;
  o["issuedAt"] = a.issued_at;
  o["expiresAt"] = a.expires_at;
  o["keyUsage"] = a.key_usage;
  o["issuerSignature"] = a.issuer_signature;
  return o;
}

std::expected<std::string, std::string> serialize_certificate_attestation(const CertificateAttestation& a) {
  return write_json_exact(certificate_attestation_to_json(a), false);
}

std::expected<std::string, std::string> serialize_certificate_attestation_pretty(const CertificateAttestation& a) {
  return write_json_exact(certificate_attestation_to_json(a), true);
}

const json::Schema<CertificateAttestation>& certificate_attestation_schema() { return kSchema; }

std::expected<CertificateAttestation, BindError> read_certificate_attestation(const Node& node) {
  return json::read_record<CertificateAttestation, kSchema, true>(node);
}

std::expected<CertificateAttestation, std::string> parse_certificate_attestation(std::string_view bytes) {
  return json::parse_record(bytes, kSchema);
}

// The length in front keeps neighbouring texts apart: "ab" then "c" gives 02 00 00 00 61 62 01 00
// 00 00 63, while "a" then "bc" already differs in the first byte. An empty field still adds four
// zero bytes. The size is checked first because the cast to 32 bits would cut a longer one.
std::expected<void, std::string> append_certificate_field(Bytes& message, ByteView field) {
  if (field.size() > 0xffffffffu) return std::unexpected("certificate field is too long");
  append_u32(message, static_cast<std::uint32_t>(field.size()));
  message.insert(message.end(), field.begin(), field.end());
  return {};
}

std::expected<Bytes, std::string> build_certificate_message(const CertificateAttestation& a) {
  if (a.attestation_version != 1) return std::unexpected("unsupported certificate attestation version");
  if (a.certificate_version == 0) return std::unexpected("certificate version must be positive");
  if (a.key_usage != kKeyUsage) return std::unexpected("certificate key usage is not zemo_sign");
  if (a.issuer_key_id.size() != 64) return std::unexpected("issuer key ID must be a SHA-256 digest");
  for (char c : a.issuer_key_id)
    if (!is_hex_digit(c)) return std::unexpected("issuer key ID must be a SHA-256 digest");
  auto public_key = decode_base64_32(a.public_key, "certificate public key");
  if (!public_key) return std::unexpected(public_key.error());

  Bytes m;
  // A starting capacity, not a limit: tag, length prefixes, version, key, issuer ID and key usage
  // take 154 bytes, which leaves 166 for the other six texts before the vector grows.
  m.reserve(320);
  m.insert(m.end(), kMessageTag.begin(), kMessageTag.end());
  auto field = [&m](std::string_view text) { return append_certificate_field(m, as_bytes(text)); };
  if (auto r = field(a.issuer_key_id); !r) return std::unexpected(r.error());
  if (auto r = field(a.certificate_id); !r) return std::unexpected(r.error());
  // The version (4 bytes) and the decoded key (32 bytes) have fixed widths, so they carry no
  // length prefix.
  append_u32(m, a.certificate_version);
  m.insert(m.end(), public_key->begin(), public_key->end());
  // This order is part of what is signed; changing it would invalidate existing signatures. Two
  // fields stay out of the message: attestation_version, which must be 1 to get here, and
  // issuer_signature, which is made over these bytes.
  for (const std::string* text : {&a.app_id, &a.app_name, &a.main_exe, &a.issued_at, &a.expires_at, &a.key_usage})
    if (auto r = field(*text); !r) return std::unexpected(r.error());
  return m;
}

PlatformRoot platform_root() { return {settings::kPlatformRootPublicKey, settings::kPlatformRootKeyId}; }

std::expected<Ed25519PublicKey, std::string> verify_certificate_attestation(const CertificateAttestation& attestation) {
  return verify_certificate_attestation_with_root(attestation, platform_root());
}

std::expected<Ed25519PublicKey, std::string> verify_certificate_attestation_with_root(
    const CertificateAttestation& a, const PlatformRoot& root) {
  auto root_bytes = decode_base64_32(root.public_key_base64, "platform root public key");
  if (!root_bytes) return std::unexpected(root_bytes.error());
  // The identifier is recomputed from the key bytes, so a root whose key and identifier do not
  // belong together is refused before the key is used.
  if (hex_lower(sha256(*root_bytes)) != root.key_id) return std::unexpected(std::string(kIssuerMismatch));
  // Byte for byte: an upper-case identifier is refused here although the message form allows it.
  if (a.issuer_key_id != root.key_id) return std::unexpected(std::string(kIssuerMismatch));
  auto root_key = public_key_from_bytes(*root_bytes);
  if (!root_key) return std::unexpected("platform root public key is invalid: " + root_key.error());
  auto signature = decode_base64_64(a.issuer_signature);
  if (!signature) return std::unexpected(signature.error());
  auto message = build_certificate_message(a);
  if (!message) return std::unexpected(message.error());
  if (!verify_ed25519(*root_key, *message, *signature))
    return std::unexpected("certificate platform attestation signature is invalid");
  // build_certificate_message has decoded this text already but returns only the message, hence
  // the second decoding. The curve point check waits until the signature holds, so a wrong
  // signature is reported first.
  auto key_bytes = decode_base64_32(a.public_key, "certificate public key");
  if (!key_bytes) return std::unexpected(key_bytes.error());
  auto key = public_key_from_bytes(*key_bytes);
  if (!key) return std::unexpected("certificate public key is invalid: " + key.error());
  return *key;
}

std::expected<void, std::string> check_attestation_identity(const CertificateAttestation& a,
                                                            const ExpectedIdentity& e) {
  // The dates, key usage and issuer fields take no part here. Comparing keys as text is enough for
  // a verified attestation, because the decoder accepts just one Base64 spelling of 32 bytes.
  if (a.certificate_id != e.certificate_id || a.certificate_version != e.certificate_version ||
      a.public_key != e.public_key || a.app_id != e.app_id || a.app_name != e.app_name || a.main_exe != e.main_exe)
    return std::unexpected("certificate attestation identity does not match the selected certificate");
  return {};
}

}  // namespace crypto
