#include "store/store_client.h"

namespace store {

using namespace std::chrono_literals;

std::shared_ptr<net::HttpClient> oauth_http_client() {
  return std::make_shared<net::HttpClient>(net::ClientSettings{.request_timeout = 10s, .connect_timeout = 5s});
}

StoreClient store_client_new(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return StoreClient{std::string(base_url),
                     std::make_shared<net::HttpClient>(net::ClientSettings{.request_timeout = 30s, .connect_timeout = 0s})};
}

net::Header bearer_header(std::string_view access_token) {
  return net::Header{"Authorization", "Bearer " + std::string(access_token), true};
}

}  // namespace store
