/*
 * Turns a certificate id into a certificate that may be used for signing. The list is fetched anew
 * on each call, searched for the id, and the match goes through field checks and then two
 * attestation checks. The order matters, since the attestation is dereferenced only after its
 * presence is tested.
 */
#include "store/certificate_selection.h"

#include <fmt/format.h>

namespace store {

std::optional<CertificateData> find_certificate(std::vector<CertificateData> certificates,
                                                std::string_view certificate_id) {
  for (auto& certificate : certificates) {
    // The list is held by value, so the match can be moved out; returning at once means the
    // moved-from element is not read again.
    if (certificate.certificate_id == certificate_id) return std::move(certificate);
  }
  return std::nullopt;
}

std::expected<CertificateData, std::string> resolve_signing_certificate(StoreClient& client,
                                                                        std::string_view access_token,
                                                                        std::string_view certificate_id) {
  auto list = fetch_certificates(client, access_token);
  if (!list) return std::unexpected(fmt::format("获取远程证书失败: {}", format_store_error(list.error())));
  auto found = find_certificate(std::move(*list), certificate_id);
  if (!found) return std::unexpected(std::string("未找到所选远程证书"));
  CertificateData& certificate = *found;
  if (!certificate.can_sign) {
    return std::unexpected(
        fmt::format("证书当前不可用于签名: {}", certificate.unavailable_reason.value_or("UNKNOWN")));
  }
  // certificate_identity turns an absent name into "", so this test keeps an empty name out of the
  // identity comparison below.
  if (!certificate.main_exe || certificate.main_exe->empty()) {
    return std::unexpected(std::string("证书尚未绑定主程序文件名"));
  }
  if (!certificate.certificate_attestation) return std::unexpected(std::string("证书缺少 Tessaline 平台证明"));
  const auto& attestation = *certificate.certificate_attestation;
  if (auto root = crypto::verify_certificate_attestation(attestation); !root) {
    return std::unexpected(fmt::format("Tessaline 平台证书证明无效: {}", root.error()));
  }
  if (auto identity = crypto::check_attestation_identity(attestation, certificate_identity(certificate)); !identity) {
    return std::unexpected(identity.error());
  }
  // `certificate` is a reference into `found`, so without std::move this return would copy the
  // record.
  return std::move(certificate);
}

}  // namespace store
