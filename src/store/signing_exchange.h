#pragma once
// The signing exchange with the store: the request, the checks on the reply before anything
// relies on it, and the manifest made from the reply.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/attestation.h"
#include "store/certificates.h"
#include "store/store_client.h"
#include "store/store_error.h"
#include "zemo_v2/signature_manifest.h"

namespace store {

struct SignRequest {
  std::string certificate_id;         // "certificateId"
  std::string asar_hash;              // "asarHash": "sha256:" + 64 lower-case hex digits
  std::string request_id;             // "requestId"
  std::optional<std::string> version;   // "version", left out when absent
  std::optional<std::string> build_id;  // "buildId", left out when absent
};

// The store's signature record (snake_case keys, declaration order).
struct ServerSignatureInfo {
  std::string id;
  std::uint32_t signature_version = 0;
  std::string certificate_id;
  std::uint32_t certificate_version = 0;
  std::string public_key_fingerprint;
  crypto::CertificateAttestation certificate_attestation;
  std::string app_id;
  std::string app_name;
  std::string app_signature;
  std::string main_exe;
  std::string asar_hash;
  std::string file_hash;
  std::string signed_at;
  std::string nonce;
  std::string request_id;
  std::string signature_algorithm;
  std::string hash_algorithm;
  std::string signer_id;
  std::string signer_name;
  std::optional<std::string> signer_email;
  std::optional<std::string> expires_at;
};

struct SignData {
  std::string signature;  // standard Base64 of the 64-byte Ed25519 signature
  ServerSignatureInfo signature_info;
};

// The compact JSON body of the request, keys in declaration order.
std::string serialize_sign_request(const SignRequest& request);

// Reads a 2xx reply body as {"data": SignData} strictly (duplicates refused, the array forms,
// nesting limit); the error is the JSON reader's text with its position.
std::expected<SignData, std::string> parse_sign_reply(std::string_view body);

// POST {base}/api/signature/sign with the bearer token as given. Failures:
// "签名请求失败: {}" (not sent), store_error_from_response with "签名失败" (status outside
// 200..299), "解析签名响应失败: {}" (2xx body not a valid reply).
std::expected<SignData, StoreError> request_signature(StoreClient& client, std::string_view access_token,
                                                      const SignRequest& request);

// Checks the reply against the selected certificate, the digest text and the request id sent,
// in this order (first failure wins): digest form, certificate mainExe, reply attestation root
// check, identity check, attestation equality, the thirteen field comparisons, certificate key,
// signature decoding, the signed message, the Ed25519 verification. Gives the 64 signature bytes.
std::expected<std::array<std::uint8_t, 64>, std::string> verify_sign_reply(const CertificateData& certificate,
                                                                           const SignData& reply,
                                                                           std::string_view content_digest,
                                                                           std::string_view request_id);

// The manifest: copies of the reply's fields (fileHash as received).
zemo_v2::SignatureInfo signature_info_from_reply(const ServerSignatureInfo& info);

}  // namespace store
