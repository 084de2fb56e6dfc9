#include "store/signing_run.h"

#include <fmt/format.h>

#include "platform/file_write.h"
#include "store/request_id.h"
#include "zemo_v2/container.h"

namespace store {

std::expected<SignedReply, std::string> sign_digest(StoreClient& client, std::string_view access_token,
                                                    const CertificateData& certificate, const std::string& digest,
                                                    const std::optional<std::string>& version,
                                                    const std::optional<std::string>& build_id) {
  auto request_id = new_request_id();
  if (!request_id) return std::unexpected(request_id.error());
  const SignRequest request{certificate.certificate_id, digest, *request_id, version, build_id};
  auto reply = request_signature(client, access_token, request);
  if (!reply) return std::unexpected(fmt::format("签名请求失败: {}", format_store_error(reply.error())));
  auto signature = verify_sign_reply(certificate, *reply, digest, *request_id);
  if (!signature) return std::unexpected(signature.error());
  return SignedReply{*signature, signature_info_from_reply(reply->signature_info), reply->signature_info.id,
                     reply->signature_info.signed_at};
}

std::expected<void, std::string> write_signed_container(const std::filesystem::path& output, crypto::ByteView payload,
                                                        const CertificateData& certificate, const SignedReply& reply,
                                                        std::string_view write_failed) {
  if (const std::filesystem::path parent = output.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(fmt::format("创建输出目录失败: {}", error.message()));
  }
  auto container = zemo_v2::write_zemo_v2(payload, certificate.app_name, certificate.app_id, reply.signature,
                                          reply.manifest);
  if (!container) return std::unexpected(fmt::format("构建 ZEMO v2 失败: {}", container.error()));
  if (auto written = platform::write_file_atomically(output, *container); !written) {
    return std::unexpected(fmt::format(fmt::runtime(write_failed), written.error()));
  }
  return {};
}

}  // namespace store
