#include "store/signing_run.h"

#include <fmt/format.h>

#include "store/request_id.h"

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

std::expected<void, std::string> create_output_parent(const std::filesystem::path& output, std::string_view failed) {
  const std::filesystem::path parent = output.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(fmt::format(fmt::runtime(failed), error.message()));
  return {};
}

}  // namespace store
