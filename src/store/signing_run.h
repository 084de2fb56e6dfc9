#pragma once
// The part of a signing run that both signing commands share once they hold the payload:
// send the request, check the reply, build the manifest, write the container. Kept apart so
// that the checks cannot drift between the two commands.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "store/certificates.h"
#include "store/signing_exchange.h"
#include "store/store_client.h"
#include "zemo_v2/container.h"
#include "zemo_v2/signature_manifest.h"

namespace store {

// What a checked reply gives the container writer.
struct SignedReply {
  std::array<std::uint8_t, 64> signature{};
  zemo_v2::SignatureInfo manifest;
  std::string record_id;  // ServerSignatureInfo "id"
  std::string signed_at;  // ServerSignatureInfo "signed_at"
};

// Request id, SignRequest, request_signature ("签名请求失败: {format_store_error}"),
// verify_sign_reply and signature_info_from_reply, in this order.
std::expected<SignedReply, std::string> sign_digest(StoreClient& client, std::string_view access_token,
                                                    const CertificateData& certificate, const std::string& digest,
                                                    const std::optional<std::string>& version,
                                                    const std::optional<std::string>& build_id);

// The digest text ("sha256:" and 64 hex digits) of what `read_payload` delivers until it gives
// less than asked, and the count of bytes; the first read failure's text unchanged, or "内存不足"
// when the buffers cannot be had. The bytes are hashed on a thread of their own while the next
// piece is read.
struct PayloadDigest {
  std::string digest;
  std::uint64_t length = 0;
};
std::expected<PayloadDigest, std::string> digest_payload(const zemo_v2::ReadNext& read_payload);

// Writes the signed container of `payload` to `output`, first failure winning: the folder that
// will hold it is created with every missing ancestor ("创建输出目录失败: {}"), the container is
// built from the certificate's appName and appId and the reply ("构建 ZEMO v2 失败: {}"), then the
// file is written atomically (`write_failed`, whose "{}" takes the system's text).
// The container is never held whole: it is encrypted piece by piece into the output file, which
// takes the target's place only once complete.
std::expected<void, std::string> write_signed_container(const std::filesystem::path& output, crypto::ByteView payload,
                                                        const CertificateData& certificate, const SignedReply& reply,
                                                        std::string_view write_failed);

// The same for a payload of `payload_length` bytes that `read_payload` delivers in order (its
// failure texts are passed up unchanged), e.g. a file read a second time. A payload whose length
// or digest is no longer the one the store signed fails with "构建 ZEMO v2 失败: 载荷在写入期间被修改"
// and leaves no file.
std::expected<void, std::string> write_signed_container(const std::filesystem::path& output,
                                                        std::uint64_t payload_length,
                                                        const zemo_v2::ReadNext& read_payload,
                                                        const CertificateData& certificate, const SignedReply& reply,
                                                        std::string_view write_failed);

}  // namespace store
