/*
 * Sends the certificate and signing requests and sorts their outcomes: a StoreClient holds the
 * trimmed base address and the HTTP client, store_call adds the bearer header and the optional
 * JSON body, and each failure becomes a StoreError through store_failure or
 * store_error_from_response.
 */
#include "store/store_client.h"

#include <fmt/format.h>

namespace store {

using namespace std::chrono_literals;

std::shared_ptr<net::HttpClient> oauth_http_client() {
  return std::make_shared<net::HttpClient>(net::ClientSettings{.request_timeout = 10s, .connect_timeout = 5s});
}

// A base "x/api//" and a path "/certs" join to "x/api/certs" in store_call, which adds no
// separator, so paths need their own leading slash.
StoreClient store_client_new(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return StoreClient{std::string(base_url),
                     std::make_shared<net::HttpClient>(net::ClientSettings{.request_timeout = 30s, .connect_timeout = 0s})};
}

net::Header bearer_header(std::string_view access_token) {
  return net::Header{"Authorization", "Bearer " + std::string(access_token)};
}

std::expected<std::string, StoreError> store_call(StoreClient& client, std::string_view access_token,
                                                  std::string_view method, std::string_view path,
                                                  std::optional<std::string> json_body, const StoreCallTexts& texts) {
  net::Request request;
  request.method = std::string(method);
  request.url = client.base_url + std::string(path);
  request.headers.push_back(bearer_header(access_token));
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_body);
  }
  auto response = client.http->send(request);
  // Leaves status and code empty, which tells this failure apart from an error reply.
  if (!response) return std::unexpected(store_failure(fmt::format("{}: {}", texts.send_failed, response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(store_error_from_response(texts.failed, response->status, response->body));
  }
  return std::move(response->body);
}

}  // namespace store
