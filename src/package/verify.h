#pragma once
// `verify_zemo`: the complete offline check of a signed package. Nothing here opens a connection:
// the access token and server address the command accepts are never used.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace package {

struct VerifyResult {
  bool valid = true;
  std::string app_name;       // container header
  std::string app_signature;  // container header's App ID
  std::string signed_at;      // manifest, as stored (not covered by the signature)
  std::string signer_id;      // manifest, as stored
  std::optional<std::string> signer_email;  // manifest; written as null when absent
  std::string signature_record_id;          // manifest's requestId
};

// Steps in this order, the first failure answering:
// 1. open and read the file: "读取 ZEMO 文件失败: {}" (system text); only the header and the
//    manifest are held, the payload passes through a bounded buffer in step 8;
// 2. parse_zemo_v2_header and 3. read_signature_manifest: their texts unchanged;
// 4. the attestation against the built-in platform root: "Tessaline 平台证书证明无效: {}";
// 5. check_attestation_identity against the manifest's own fields: its text unchanged;
// 6. build_signature_message from the manifest: its texts unchanged;
// 7. the header's package signature over it: "ZEMO Ed25519 签名无效";
// 8. decryption and digest piece by piece (digest_zemo_v2_payload): its texts unchanged;
// 9-11. "sha256:" + hex SHA-256 of the archive against the normalised fileHash:
//    "ZEMO 解密内容的 SHA-256 与签名清单不一致".
std::expected<VerifyResult, std::string> verify_zemo(std::string_view path,
                                                     const std::optional<std::string>& access_token,
                                                     const std::optional<std::string>& server_url);

}  // namespace package
