#pragma once
// The signed container ("ZEMOV002"): a 180-byte header, the compact manifest JSON, then the
// archive encrypted with AES-256-GCM (ciphertext and 16-byte tag). Nothing follows the payload.
// Also the signed message ("ZEMO-SIG-V3") that the package signature covers.
//
// The writer builds the container in memory and writes no file: callers store the buffer through
// platform's temporary-file-and-rename writer, so a failed write never destroys an earlier file.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/attestation.h"
#include "crypto/bytes.h"
#include "crypto/digests.h"
#include "crypto/payload_cipher.h"
#include "zemo_v2/signature_manifest.h"

namespace zemo_v2 {

using crypto::ByteView;
using crypto::Bytes;

inline constexpr std::size_t kHeaderSize = 180;
inline constexpr std::size_t kMaxNameBytes = 31;  // App Name and App ID fields

// The exact failure texts that callers and tests compare against.
inline constexpr std::string_view kLayoutInvalid = "ZEMO v2 区域布局、算法或签名无效";
inline constexpr std::string_view kManifestNotStrict = "ZEMO 缺少严格签名清单";
inline constexpr std::string_view kHeaderManifestMismatch = "ZEMO 头部与签名清单不一致";

// The parsed header; magic and version are checked while parsing and not kept.
struct ZemoV2Header {
  std::string app_name;  // offset 20, length byte at 51
  std::string app_id;    // offset 52, length byte at 83 (shown to users as "App Signature")
  std::uint32_t header_size = 0;
  std::uint32_t flags = 0;
  std::uint8_t algorithm_1 = 0;  // offset 84
  std::uint8_t algorithm_2 = 0;  // offset 85
  std::uint16_t reserved_16 = 0;
  std::array<std::uint8_t, 64> signature{};
  crypto::Nonce nonce{};
  std::uint32_t payload_offset = 0;
  std::uint32_t payload_length = 0;
  std::uint32_t manifest_length = 0;
  std::uint32_t reserved_32 = 0;
};

// Builds the whole container, or fails (nothing partial), first failure winning:
// "应用名称超过 ZEMO v2 的 31 字节限制", "App ID 超过 ZEMO v2 的 31 字节限制",
// "服务器返回了不完整的严格签名清单" (signatureVersion 3, certificateId, requestId, mainExe
// non-empty, certificateVersion non-zero), "签名清单与 ZEMO 应用标识不一致" (manifest appId /
// appName differ from the arguments), check_attestation_identity's text (against the manifest's
// own fields and the attestation's own publicKey), "无效的 SHA-256 哈希" (fileHash),
// "ZEMO v2 载荷长度超出 32 位字段", "序列化签名信息失败: {}", "ZEMO v2 清单长度超出 32 位字段"
// (lengths the header cannot hold), key derivation's text, "random generator failed", "内存不足",
// "AES-GCM encryption failed".
// Before returning it runs read_signature_manifest on the result, so the container is never
// handed out when the readers would refuse it; their texts are passed up unchanged.
std::expected<Bytes, std::string> write_zemo_v2(ByteView payload, std::string_view app_name, std::string_view app_id,
                                               std::span<const std::uint8_t, 64> signature,
                                               const SignatureInfo& manifest);

// Seam for tests that compare whole containers byte for byte: write_zemo_v2 with a given nonce.
// Production code always uses write_zemo_v2 (a fresh OS-random nonce per container).
std::expected<Bytes, std::string> write_zemo_v2_with_nonce(ByteView payload, std::string_view app_name,
                                                          std::string_view app_id,
                                                          std::span<const std::uint8_t, 64> signature,
                                                          const SignatureInfo& manifest, const crypto::Nonce& nonce);

// Parses the header, first failure winning: "ZEMO v2 文件过短", "无效的 ZEMO Magic: [5A, ...]",
// "不支持的 ZEMO 版本: {}", "无效的 App Name 长度", "无效的 App Name 编码",
// "无效的 App Signature 长度", "无效的 App Signature 编码". Other fields are copied unchecked.
std::expected<ZemoV2Header, std::string> parse_zemo_v2_header(ByteView file);

// The region rules (header size 180, flags 0, payload offset + length == file length, 180 +
// manifest length == payload offset, reserved words 0, algorithm bytes 1, signature not all
// zero), in 64-bit arithmetic. Fails with kLayoutInvalid.
std::expected<void, std::string> check_zemo_v2_layout(const ZemoV2Header& header, std::uint64_t file_length);

// Parse, layout, manifest JSON ("解析签名信息失败: {}"), strictness (kManifestNotStrict:
// signatureVersion 3, certificateVersion non-zero, certificateId, appId, appName, mainExe,
// fileHash, requestId non-empty, mainExe free of has_forbidden_name_char and ending in ".exe"
// after full Unicode lower-casing), equality with the header (kHeaderManifestMismatch), then
// normalize_sha256_hash of fileHash. Gives the manifest as stored (fileHash unchanged). The
// attestation is not checked here.
std::expected<SignatureInfo, std::string> read_signature_manifest(ByteView file);

// Parse, layout, payload key from the header's signature and App ID, AES-256-GCM decryption of
// the payload region. Fails with the header/layout texts or "AES-GCM 解密失败: {}".
std::expected<Bytes, std::string> decrypt_zemo_v2_payload(ByteView file);

// --- Reading a container that is not held in memory ------------------------------------------

// read_signature_manifest for a file of `file_length` bytes whose front `head` holds: the header
// and, when the layout holds, at least the manifest region. Same checks in the same order, same
// texts, same result as on the whole file.
std::expected<SignatureInfo, std::string> read_signature_manifest_head(ByteView head, std::uint64_t file_length);

// Fills the buffer with the next bytes of a file, in order: the count read, fewer only at the end.
using ReadNext = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

// Decrypts the payload region, which `read_payload` delivers from its first byte on, piece by
// piece in a buffer of bounded size, and gives the SHA-256 of the plaintext once the tag has
// authenticated all of it; no plaintext leaves. `header` has passed the layout check. Fails with
// "AES-GCM 解密失败: {}" as decrypt_zemo_v2_payload does, with read_payload's text, or with
// kLayoutInvalid when the file ends before the region does or goes on after it (it changed
// since its length was taken).
std::expected<crypto::Sha256, std::string> digest_zemo_v2_payload(const ZemoV2Header& header,
                                                                  const ReadNext& read_payload);

// --- Writing a container whose payload is not held in memory -----------------------------------

// Takes the container's bytes in order, as they are made.
using AppendBytes = std::function<std::expected<void, std::string>(ByteView)>;

// write_zemo_v2 for a payload of `payload_length` bytes that `read_payload` delivers in order:
// the same checks in the same order with the same texts, the same container bytes, given to
// `append` piece by piece through a buffer of bounded size. The header and the manifest go out
// first (the manifest checks of the readers run on them before anything is written). Gives the
// SHA-256 of the payload bytes that went in, so the caller can tell whether they are still the
// ones it had signed. Fails with kPayloadChanged when `read_payload` ends before
// `payload_length` bytes or has more, with read_payload's and append's texts unchanged; the
// bytes given to `append` are then not a container and must be dropped. `nonce`: the seam of
// write_zemo_v2_with_nonce (null: a fresh one). The payload's digest is taken on a thread of its
// own while this one encrypts; `read_payload` and `append` are only ever called on the caller's
// thread, in order.
std::expected<crypto::Sha256, std::string> write_zemo_v2_streaming(std::uint64_t payload_length,
                                                                   const ReadNext& read_payload,
                                                                   std::string_view app_name, std::string_view app_id,
                                                                   std::span<const std::uint8_t, 64> signature,
                                                                   const SignatureInfo& manifest,
                                                                   const AppendBytes& append,
                                                                   const crypto::Nonce* nonce = nullptr);

// The text when the payload's length is not the one announced.
inline constexpr std::string_view kPayloadChanged = "载荷在写入期间被修改";

// Appends a 32-bit little-endian length and the bytes; fails with "签名字段过长" (appending
// nothing) when the field is longer than 4,294,967,295 bytes.
std::expected<void, std::string> append_signature_field(Bytes& message, ByteView field);

// The signed message: "ZEMO-SIG-V3\0", certificate id, App ID, App Name, main executable (each
// length-prefixed), the 32 archive digest bytes, and SHA-256(attestation message ||
// 64 issuerSignature bytes). Fails with normalize_sha256_hash's, build_certificate_message's or
// decode_base64_64's text, or "签名字段过长". The attestation is not verified here.
std::expected<Bytes, std::string> build_signature_message(std::string_view certificate_id, std::string_view app_id,
                                                         std::string_view app_name, std::string_view main_exe,
                                                         std::string_view file_hash,
                                                         const crypto::CertificateAttestation& attestation);

// True when the text holds any of  " * / : < > ? \ |
bool has_forbidden_name_char(std::string_view text);

}  // namespace zemo_v2
