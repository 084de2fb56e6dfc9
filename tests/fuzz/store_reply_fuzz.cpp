// Fuzzes the readers of store replies: the signing reply, the certificate list, error replies
// and login replies. None may crash, whatever the store sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/certificates.h"
#include "store/oauth.h"
#include "store/signing_exchange.h"
#include "store/store_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto reply = store::parse_sign_reply(body)) (void)store::signature_info_from_reply(reply->signature_info);
  if (auto list = store::parse_certificate_list(body)) {
    std::vector<store::CertificateEntry> entries;
    for (auto& certificate : *list) entries.push_back(store::map_certificate_entry(std::move(certificate)));
    (void)store::serialize_certificate_list(entries).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  (void)store::format_store_error(store::store_error_from_response("签名失败", 400, body));
  (void)store::oauth_http_error("换取 token 失败", 400, store::reply_json(body))
      .size();
  return 0;
}
