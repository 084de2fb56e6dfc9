#pragma once
// Picks the certificate a signing run works with, from the store's current list, and refuses it
// unless it can sign. The checks and their order differ from the list's verdict on purpose:
// the store's canSign is honoured first, and a failed attestation is a refusal with a text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/certificates.h"
#include "store/store_client.h"

namespace store {

// The first certificate whose certificateId equals `certificate_id` byte for byte, or nullopt.
std::optional<CertificateData> find_certificate(std::vector<CertificateData> certificates,
                                                std::string_view certificate_id);

// Fetches the list and checks, first failure winning:
// "获取远程证书失败: {format_store_error}", "未找到所选远程证书",
// "证书当前不可用于签名: {reason or UNKNOWN}", "证书尚未绑定主程序文件名",
// "证书缺少 Tessaline 平台证明", "Tessaline 平台证书证明无效: {root check's text}", and the
// identity check's own text. The certificate returned has canSign true, a non-empty mainExe and
// an attestation that passed both checks.
std::expected<CertificateData, std::string> resolve_signing_certificate(StoreClient& client,
                                                                        std::string_view access_token,
                                                                        std::string_view certificate_id);

}  // namespace store
