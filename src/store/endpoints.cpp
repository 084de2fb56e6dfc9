/*
 * Supplies the store's addresses and client identifier, letting an environment variable replace
 * each built-in value.
 */
#include "store/endpoints.h"

#include <cstdlib>
#include <string_view>

#include "build_settings.h"
#include "text/path_text.h"

namespace store {

namespace {

std::string from_environment(const char* name, std::string_view built_in) {
  const char* value = std::getenv(name);
  // The null test must come first, because the validity check would read through the pointer. Both
  // returns build a std::string, so callers do not depend on getenv's storage.
  if (value == nullptr || !text::is_valid_utf8(value)) return std::string(built_in);
  return value;
}

}  // namespace

std::string api_base_url() { return from_environment("BRISOLET_API_URL", settings::kStoreOrigin); }

std::string oauth_client_id() { return from_environment("BRISOLET_CLIENT_ID", settings::kOauthClientId); }

std::string oauth_authorize_base() { return from_environment("BRISOLET_OAUTH_URL", settings::kOauthAuthorizeUrl); }

}  // namespace store
