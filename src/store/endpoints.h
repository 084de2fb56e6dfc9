#pragma once
// Where the store is: the API base address, the OAuth client identifier and the authorize
// address, each from its environment variable or the value built in. The environment is read
// afresh on every call; a variable that is unset or not valid UTF-8 gives the built-in value,
// and a set value is used unchanged (an empty one included). An address in plain http to a host
// that is not loopback is refused where it is used: by the HTTP client before any connection, and
// by the authorize address (net::plain_http_refusal).

#include <string>

namespace store {

// BRISOLET_API_URL, else the store's HTTPS origin (no trailing "/").
std::string api_base_url();

// BRISOLET_CLIENT_ID, else the built-in OAuth client identifier.
std::string oauth_client_id();

// BRISOLET_OAUTH_URL, else the built-in authorize address (the origin and "/oauth/authorize").
// BRISOLET_API_URL does not change it.
std::string oauth_authorize_base();

}  // namespace store
