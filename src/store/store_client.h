#pragma once
// The HTTP clients of the store calls: the OAuth client of the login calls and the
// `StoreClient` of the certificate and signing calls. Built per command, never shared.

#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"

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

// "Bearer {token}", marked sensitive.
net::Header bearer_header(std::string_view access_token);

}  // namespace store
