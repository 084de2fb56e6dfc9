#pragma once
// The login calls: the authorize address and the three token and user-record requests. Their
// successful answers are the store's reply objects, unchanged; no login state is kept.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace store {

inline constexpr std::string_view kRedirectUri = "brisolet://login";
inline constexpr std::string_view kScope = "email openid username certificates:read zemo:sign";

// The authorize base (BRISOLET_OAUTH_URL or built in) with the seven query parameters appended,
// as a browser serializes it. Fails with "无效授权地址: {}" and the parser's description, or
// net::plain_http_refusal's text for plain http to a host that is not loopback.
std::expected<std::string, std::string> oauth_build_authorize_url(std::string_view state, std::string_view code_challenge);

// POST {api_base_url}/api/oauth/token with the code-exchange body. Failures:
// "换取 token 请求失败: {}" with the HTTP client's text when no whole reply arrived (a body that
// broke off included), oauth_http_error("换取 token 失败", ...),
// "换取 token 失败：响应缺少 token 字段".
std::expected<nlohmann::ordered_json, std::string> oauth_exchange_code(std::string_view code,
                                                                       std::string_view code_verifier);

// The same with the refresh body and "刷新 token 请求失败: {}", "刷新登录失败",
// "刷新登录失败：响应缺少 token 字段".
std::expected<nlohmann::ordered_json, std::string> oauth_refresh_token(std::string_view refresh_token);

// GET {api_base_url}/api/users/me with the bearer token. Failures: "获取用户信息请求失败: {}" when
// no whole reply arrived, or oauth_error_message(body, "获取用户信息失败") alone for a status
// outside 200..299.
std::expected<nlohmann::ordered_json, std::string> oauth_fetch_me(std::string_view access_token);

// A reply body as JSON; a body that is not one JSON value (or nests deeper than 127 levels)
// gives the empty object.
nlohmann::ordered_json reply_json(std::string_view body);

}  // namespace store
