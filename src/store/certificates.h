#pragma once
// The account's certificates as the store lists them, the list call, and the `list_certificates`
// command body with the program's own signing verdict per certificate.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/attestation.h"
#include "store/store_client.h"
#include "store/store_error.h"

namespace store {

// One certificate of the list reply; keys in declaration order (also the array form's order).
struct CertificateData {
  std::string certificate_id;             // "certificateId"
  std::uint32_t certificate_version = 0;  // "certificateVersion"
  std::string issuance_type;              // "issuanceType", passed through
  std::string app_id;                     // "appId"
  std::string app_name;                   // "appName"
  std::optional<std::string> main_exe;    // "mainExe", may be null or missing
  std::string public_key;                 // "publicKey", Base64 text as received
  std::string public_key_fingerprint;     // "publicKeyFingerprint"
  std::optional<crypto::CertificateAttestation> certificate_attestation;  // "certificateAttestation"
  std::string algorithm;                  // "algorithm", passed through
  std::string status;                     // "status", passed through
  std::string issued_at;                  // "issuedAt", passed through
  std::string expires_at;                 // "expiresAt", passed through
  bool can_sign = false;                  // "canSign", the store's verdict
  std::optional<std::string> unavailable_reason;  // "unavailableReason"

  bool operator==(const CertificateData&) const = default;
};

// A certificate as the interface receives it: CertificateData without the attestation, with the
// program's own verdict in can_sign / unavailable_reason.
struct CertificateEntry {
  std::string certificate_id;
  std::uint32_t certificate_version = 0;
  std::string issuance_type;
  std::string app_id;
  std::string app_name;
  std::optional<std::string> main_exe;
  std::string public_key;
  std::string public_key_fingerprint;
  std::string algorithm;
  std::string status;
  std::string issued_at;
  std::string expires_at;
  bool can_sign = false;
  std::optional<std::string> unavailable_reason;

  bool operator==(const CertificateEntry&) const = default;
};

inline constexpr std::string_view kAttestationInvalidReason = "CERTIFICATE_ATTESTATION_INVALID";

// Reads a list reply body ({"data": [...]} or its one-element array form) strictly; the error is
// the JSON reader's text with " at line {} column {}". One faulty certificate refuses the whole
// reply.
std::expected<std::vector<CertificateData>, std::string> parse_certificate_list(std::string_view body);

// GET {base}/api/signature/certificates with the bearer token as given. Failures:
// "获取证书列表请求失败: {}" (not sent), store_error_from_response with "获取证书列表失败"
// (status outside 200..299), "解析证书列表响应失败: {}" (unreadable 2xx body).
std::expected<std::vector<CertificateData>, StoreError> fetch_certificates(StoreClient& client,
                                                                           std::string_view access_token);

// The identity the certificate's attestation must name: its id, version, key text, appId,
// appName and mainExe ("" when absent). The views point into `certificate`.
crypto::ExpectedIdentity certificate_identity(const CertificateData& certificate);

// True when the attestation is present, passes the platform-root check and names this very
// certificate (certificate_identity).
bool certificate_attestation_holds(const CertificateData& certificate);

// The entry: the store's canSign and reason when the attestation holds, else false and
// "CERTIFICATE_ATTESTATION_INVALID".
CertificateEntry map_certificate_entry(CertificateData certificate);

// The JSON list: 14 keys per entry in declaration order, absent values as null.
nlohmann::ordered_json serialize_certificate_list(const std::vector<CertificateEntry>& entries);

// The command body: a blank token (Unicode White_Space only) fails with
// "未提供登录凭据，请重新登录" before any request; a failed list call gives
// "获取证书列表失败: {format_store_error}".
std::expected<std::vector<CertificateEntry>, std::string> list_certificates(std::string_view access_token);

// True when the token is empty or only Unicode White_Space characters.
bool is_blank_token(std::string_view token);

}  // namespace store
