#pragma once
// The signature manifest of a signed package: record, compact and pretty JSON writers, reader.
// The record carries no rules of its own; which values a container accepts is container.h's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/attestation.h"
#include "json/writer.h"

namespace zemo_v2 {

// The 13 fields in declaration order: key order of both writers, element order of the array form.
struct SignatureInfo {
  std::uint32_t signature_version = 0;                 // "signatureVersion"
  std::string certificate_id;                          // "certificateId"
  std::uint32_t certificate_version = 0;               // "certificateVersion"
  crypto::CertificateAttestation certificate_attestation;  // "certificateAttestation"
  std::string app_id;                                  // "appId"
  std::string app_name;                                // "appName"
  std::string main_exe;                                // "mainExe"
  std::string file_hash;                               // "fileHash", kept as given
  std::string signed_at;                               // "signedAt"
  std::string request_id;                              // "requestId"
  std::string nonce;                                   // "nonce"
  std::string signer_id;                               // "signerId"
  std::optional<std::string> signer_email;             // "signerEmail"; absent is not the same as ""

  bool operator==(const SignatureInfo&) const = default;
};

// The object in key order; an absent signerEmail is left out with its key (never null).
json::Object signature_info_to_json(const SignatureInfo& info);

// Compact JSON bytes (UTF-8, no blank outside strings, no trailing newline): exactly what the
// container stores. Fails only for texts that are not valid UTF-8, with the JSON writer's text
// (callers put "序列化签名信息失败: " in front).
std::expected<std::string, std::string> serialize_signature_info(const SignatureInfo& info);

// Pretty JSON: two spaces per level, "key": value, attestation keys four spaces in, ends with
// "}" and no line break. Same failure as the compact writer.
std::expected<std::string, std::string> serialize_signature_info_pretty(const SignatureInfo& info);

// Reads one manifest from bytes with the strict reader: object by key (12 required, signerEmail
// optional or null, duplicates refused, signerEmail included) or array of exactly 13 values (the
// 13th may be null); "invalid length {}, expected struct SignatureInfo with 13 elements" for a
// shorter array; "invalid type: {}, expected struct SignatureInfo" for another value. The error
// is the JSON reader's and ends with " at line {} column {}".
std::expected<SignatureInfo, std::string> parse_signature_info(std::string_view bytes);

}  // namespace zemo_v2
