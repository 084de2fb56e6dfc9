#pragma once
// Certificate attestations: the platform root key's signed statement that binds a certificate's
// Ed25519 public key to one application and one key usage. Record, JSON forms, the signed
// message ("ZEMO-CERT-V1"), the root check and the identity check. No check uses the clock:
// issuedAt and expiresAt are signed but never compared with the time.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/ed25519.h"
#include "json/binder.h"
#include "json/writer.h"

namespace crypto {

// The 12 fields in declaration order, which is the key order of both writers and the element
// order of the array form. Texts are UTF-8, kept exactly as received.
struct CertificateAttestation {
  std::uint32_t attestation_version = 0;  // "attestationVersion"; only 1 is accepted
  std::string issuer_key_id;              // "issuerKeyId"; lower-case hex SHA-256 of the root key
  std::string certificate_id;             // "certificateId"
  std::uint32_t certificate_version = 0;  // "certificateVersion"; must be > 0
  std::string public_key;                 // "publicKey"; canonical Base64 of 32 bytes
  std::string app_id;                     // "appId"
  std::string app_name;                   // "appName"
  std::string main_exe;                   // "mainExe"
  std::string issued_at;                  // "issuedAt"; signed, never interpreted
  std::string expires_at;                 // "expiresAt"; signed, never interpreted
  std::string key_usage;                  // "keyUsage"; only "zemo_sign" is accepted
  std::string issuer_signature;           // "issuerSignature"; canonical Base64 of 64 bytes

  // All 12 fields equal, texts byte for byte.
  bool operator==(const CertificateAttestation&) const = default;
};

// ---- JSON ----

// The object with the 12 keys in declaration order; every field is always written.
json::Object certificate_attestation_to_json(const CertificateAttestation& attestation);

// Compact form: one line, no blanks outside strings. Fails only for texts that are not valid
// UTF-8, with the JSON writer's text.
std::expected<std::string, std::string> serialize_certificate_attestation(const CertificateAttestation& attestation);

// Pretty form, two spaces per level, "key": value (as nested inside the pretty manifest).
std::expected<std::string, std::string> serialize_certificate_attestation_pretty(
    const CertificateAttestation& attestation);

// The reader's table: object by key (all 12 required, no nulls, duplicates refused) or array of
// the 12 values; any other value is "invalid type: {}, expected struct CertificateAttestation".
// Integers must fit u32.
const json::Schema<CertificateAttestation>& certificate_attestation_schema();

// Reads one attestation from a parsed node (for use inside other records' schemas: a Field's
// `read` can call it). Duplicates are always refused.
std::expected<CertificateAttestation, json::BindError> read_certificate_attestation(const json::Node& node);

// Reads one attestation from bytes with the strict reader; the error ends with
// " at line {} column {}".
std::expected<CertificateAttestation, std::string> parse_certificate_attestation(std::string_view bytes);

// ---- message and checks ----

// Appends a 32-bit little-endian length and the bytes. Fails with "certificate field is too long"
// (appending nothing) when the field is longer than 4,294,967,295 bytes.
std::expected<void, std::string> append_certificate_field(Bytes& message, ByteView field);

// Checks the form and gives the attestation message ("ZEMO-CERT-V1\0", issuerKeyId,
// certificateId, certificateVersion, the 32 public key bytes, appId, appName, mainExe, issuedAt,
// expiresAt, keyUsage). First failure wins, in this order:
// "unsupported certificate attestation version", "certificate version must be positive",
// "certificate key usage is not zemo_sign", "issuer key ID must be a SHA-256 digest",
// decode_base64_32's texts for "certificate public key", "certificate field is too long".
std::expected<Bytes, std::string> build_certificate_message(const CertificateAttestation& attestation);

// The trusted root: Base64 of its 32 key bytes and the expected issuer key identifier.
struct PlatformRoot {
  std::string_view public_key_base64;
  std::string_view key_id;
};

// The root built into the program (settings::kPlatformRootPublicKey, settings::kPlatformRootKeyId).
PlatformRoot platform_root();

// The root check against the built-in root: verify_certificate_attestation_with_root(attestation,
// platform_root()).
std::expected<Ed25519PublicKey, std::string> verify_certificate_attestation(const CertificateAttestation& attestation);

// The root check with an explicit root (tests use it for a non-point root or a mismatched
// identifier). In this order, first failure winning:
// 1. root key Base64 (decode_base64_32 texts, field "platform root public key");
// 2. hex SHA-256 of the root bytes differs from root.key_id, or 3. issuerKeyId differs from
//    root.key_id byte for byte: "certificate issuer does not match the Tessaline platform root";
// 4. root not a point: "platform root public key is invalid: Cannot decompress Edwards point";
// 5. issuerSignature (decode_base64_64 texts); 6. build_certificate_message's texts;
// 7. signature does not verify: "certificate platform attestation signature is invalid";
// 8. publicKey (decode_base64_32 texts, field "certificate public key");
// 9. not a point: "certificate public key is invalid: Cannot decompress Edwards point".
// Gives the certificate's public key, ready for verify_ed25519.
std::expected<Ed25519PublicKey, std::string> verify_certificate_attestation_with_root(
    const CertificateAttestation& attestation, const PlatformRoot& root);

// The values an attestation must carry, as chosen by each caller.
struct ExpectedIdentity {
  std::string_view certificate_id;
  std::uint32_t certificate_version = 0;
  std::string_view public_key;  // compared as text, byte for byte, not decoded
  std::string_view app_id;
  std::string_view app_name;
  std::string_view main_exe;
};

// Compares certificateId, certificateVersion, publicKey, appId, appName, mainExe exactly; any
// difference fails with "certificate attestation identity does not match the selected certificate".
std::expected<void, std::string> check_attestation_identity(const CertificateAttestation& attestation,
                                                            const ExpectedIdentity& expected);

}  // namespace crypto
