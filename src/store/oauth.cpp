/*
 * Carries the OAuth login from the authorize address to the tokens and the user record. The caller
 * opens the built address, then trades the code it gets back for tokens and later renews them;
 * both token calls share token_request and differ in body and texts. Nothing is remembered between
 * calls, so the caller has to keep the state, the code verifier and the tokens itself.
 */
#include "store/oauth.h"

#include <fmt/format.h>

#include "json/node.h"
#include "json/reader.h"
#include "json/writer.h"
#include "net/web_url.h"
#include "store/endpoints.h"
#include "store/store_client.h"
#include "store/store_error.h"

namespace store {

namespace {

// `send_failed` is a format string with one placeholder for the client's error; the other two are
// used as they stand, so braces in them would reach the user.
struct TokenTexts {
  std::string_view send_failed;
  std::string_view fallback;
  std::string_view missing_token;
};

constexpr TokenTexts kExchangeTexts{"换取 token 请求失败: {}", "换取 token 失败", "换取 token 失败：响应缺少 token 字段"};
constexpr TokenTexts kRefreshTexts{"刷新 token 请求失败: {}", "刷新登录失败", "刷新登录失败：响应缺少 token 字段"};

// Sends the body and sorts the outcome into three failures: no reply, a status outside 200 to 299,
// and a reply without both tokens. A 200 whose body is not JSON becomes {} in reply_json and so
// ends as `missing_token`.
std::expected<nlohmann::ordered_json, std::string> token_request(const json::Object& body, const TokenTexts& texts) {
  auto client = oauth_http_client();
  net::Request request;
  request.method = "POST";
  // The base is used exactly as configured: a trailing "/" stays.
  request.url = api_base_url() + "/api/oauth/token";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::write_compact(body);
  auto response = client->send(request);
  // The text is chosen at run time, which fmt accepts only through fmt::runtime; a malformed one
  // would throw here instead of failing to compile.
  if (!response) return std::unexpected(fmt::format(fmt::runtime(texts.send_failed), response.error()));
  const std::uint16_t status = response->status;
  // Parsed before the status is judged, because the error text for a bad status is built from the
  // reply as well.
  nlohmann::ordered_json reply = reply_json(response->body);
  client.reset();
  if (status < 200 || status > 299) return std::unexpected(oauth_http_error(texts.fallback, status, reply));
  // Tests that both keys are present, not what type their values have.
  if (reply.is_object() && reply.contains("access_token") && reply.contains("refresh_token")) return reply;
  return std::unexpected(std::string(texts.missing_token));
}

}  // namespace

// Falling back to an object spares callers a separate parse failure: an HTML page sent with status
// 502 still reaches the status check and is reported as an HTTP error.
nlohmann::ordered_json reply_json(std::string_view body) {
  auto node = json::parse(body);
  if (!node) return nlohmann::ordered_json::object();
  return json::to_value(*node);
}

std::expected<std::string, std::string> oauth_build_authorize_url(std::string_view state, std::string_view code_challenge) {
  auto url = net::parse_web_url(oauth_authorize_base());
  if (!url) return std::unexpected(fmt::format("无效授权地址: {}", url.error()));
  // The browser reads the address as parsed here; the user's sign-in on that page must not go in
  // plain http to another machine.
  if (auto refusal = net::plain_http_refusal(url->scheme, url->host)) {
    return std::unexpected(fmt::format("无效授权地址: {}", *refusal));
  }
  // The method is fixed to S256, so `code_challenge` must be the Base64url SHA-256 of the verifier
  // later given to oauth_exchange_code, not the verifier itself.
  net::append_query_pairs(*url, {
                                    {"response_type", "code"},
                                    {"client_id", oauth_client_id()},
                                    {"redirect_uri", std::string(kRedirectUri)},
                                    {"scope", std::string(kScope)},
                                    {"state", std::string(state)},
                                    {"code_challenge", std::string(code_challenge)},
                                    {"code_challenge_method", "S256"},
                                });
  return net::serialize_web_url(*url);
}

std::expected<nlohmann::ordered_json, std::string> oauth_exchange_code(std::string_view code,
                                                                       std::string_view code_verifier) {
  // Members in byte order of their names, as the store's token endpoint receives them.
  json::Object body = json::Object::object();
  body["client_id"] = oauth_client_id();
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(code_verifier);
  body["grant_type"] = "authorization_code";
  // OAuth expects the same redirect address here as in the authorize request, which is why both
  // take it from kRedirectUri.
  body["redirect_uri"] = std::string(kRedirectUri);
  return token_request(body, kExchangeTexts);
}

std::expected<nlohmann::ordered_json, std::string> oauth_refresh_token(std::string_view refresh_token) {
  json::Object body = json::Object::object();
  body["client_id"] = oauth_client_id();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = std::string(refresh_token);
  return token_request(body, kRefreshTexts);
}

std::expected<nlohmann::ordered_json, std::string> oauth_fetch_me(std::string_view access_token) {
  auto client = oauth_http_client();
  net::Request request;
  request.method = "GET";
  request.url = api_base_url() + "/api/users/me";
  request.headers.push_back(bearer_header(access_token));
  auto response = client->send(request);
  if (!response) return std::unexpected(fmt::format("获取用户信息请求失败: {}", response.error()));
  nlohmann::ordered_json reply = reply_json(response->body);
  // No key is checked, so a 2xx reply with an unreadable body comes back as the empty object.
  if (response->status >= 200 && response->status <= 299) return reply;
  return std::unexpected(oauth_error_message(reply, "获取用户信息失败"));
}

}  // namespace store
