#pragma once
// The HTTP clients of the store calls: the OAuth client of the login calls and the
// `StoreClient` of the certificate and signing calls. Built per command, never shared.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "store/store_error.h"

namespace store {

struct StoreClient {
  std::string base_url;  // as given, every trailing "/" removed
  std::shared_ptr<net::HttpClient> http;  // 30 s for the whole call, no connect limit of its own
};

// The client of the token exchange, token refresh and user record: 10 s per call, 5 s to connect.
std::shared_ptr<net::HttpClient> oauth_http_client();

// Removes every trailing "/" of the address (nothing else is changed or checked) and builds the
// client of the certificate and signing calls.
StoreClient store_client_new(std::string_view base_url);

// "Authorization: Bearer {token}".
net::Header bearer_header(std::string_view access_token);

// The failure texts of one certificate or signing call.
struct StoreCallTexts {
  // "{send_failed}: {reason}" when the request was not sent or its reply did not arrive whole
  // (a body that broke off or exceeds the client's cap), whatever the status was.
  std::string_view send_failed;
  std::string_view failed;  // the prefix of store_error_from_response for a status outside 200..299
};

// One certificate or signing call: `method` to {base}{path} with the bearer token as given, then
// "Content-Type: application/json" and `json_body` when there is one. Gives the body of a 2xx
// reply; any other status fails with store_error_from_response.
std::expected<std::string, StoreError> store_call(StoreClient& client, std::string_view access_token,
                                                  std::string_view method, std::string_view path,
                                                  std::optional<std::string> json_body, const StoreCallTexts& texts);

}  // namespace store
