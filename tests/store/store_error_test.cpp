// The texts of store failures: error replies, their display, and the login calls' texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/store_error.h"

namespace {

// Pins the texts made from failed store calls. An error reply goes through
// store_error_from_response, which fills message, status and code, and then format_store_error,
// which adds a code in parentheses; store_failure makes an error from a text alone. The login
// helpers take an already parsed body and follow their own rule for empty messages, so
// expectations cannot be carried from one table to the other.
struct ReplyCase {
  const char* name;
  const char* prefix;
  std::uint16_t status;
  std::string body;
  std::string message;
  // An absent code and an empty one differ: the empty one is kept and shows as a trailing ().
  std::optional<std::string> code;
  std::string display;
};

TEST(StoreError, FromErrorReplies) {
  // The text is chosen in steps. A string in error.message wins even when empty, then a string in
  // the top-level message, then the body itself; if the chosen text is empty, HTTP and the status
  // take its place. So status 400 with an empty nested message and "top" beside it gives HTTP 400,
  // not top. A byte that is not valid UTF-8, such as ff, becomes U+FFFD.
  const ReplyCase cases[] = {
      {"nested error with code", "签名失败", 403, R"({"error":{"code":"CERT_REVOKED","message":"证书已吊销"}})",
       "签名失败: 证书已吊销", "CERT_REVOKED", "签名失败: 证书已吊销 (CERT_REVOKED)"},
      {"empty body", "签名失败", 502, "", "签名失败: HTTP 502", std::nullopt, "签名失败: HTTP 502"},
      {"plain text kept as received", "获取证书列表失败", 500, "upstream  down\n", "获取证书列表失败: upstream  down\n",
       std::nullopt, "获取证书列表失败: upstream  down\n"},
      {"top-level message", "签名失败", 401, R"({"message":"token expired"})", "签名失败: token expired", std::nullopt,
       "签名失败: token expired"},
      {"empty nested message wins over the top-level one", "签名失败", 400,
       R"({"error":{"message":""},"message":"top"})", "签名失败: HTTP 400", std::nullopt, "签名失败: HTTP 400"},
      {"numeric code is no code", "签名失败", 400, R"({"error":{"code":7,"message":"m"}})", "签名失败: m", std::nullopt,
       "签名失败: m"},
      {"empty code and no message: raw body", "签名失败", 409, R"({"error":{"code":""}})",
       R"(签名失败: {"error":{"code":""}})", "", R"(签名失败: {"error":{"code":""}} ())"},
      {"error as a string: raw body", "签名失败", 400, R"({"error":"invalid_grant"})",
       R"(签名失败: {"error":"invalid_grant"})", std::nullopt, R"(签名失败: {"error":"invalid_grant"})"},
      {"non-string message: raw body", "签名失败", 400, R"({"message":5})", R"(签名失败: {"message":5})", std::nullopt,
       R"(签名失败: {"message":5})"},
      {"top-level JSON string: raw body", "签名失败", 400, R"("oops")", R"(签名失败: "oops")", std::nullopt,
       R"(签名失败: "oops")"},
      {"JSON with trailing text is not JSON", "签名失败", 400, R"({"message":"m"} x)", R"(签名失败: {"message":"m"} x)",
       std::nullopt, R"(签名失败: {"message":"m"} x)"},
      {"invalid UTF-8 made valid", "签名失败", 500, "bad \xff byte", "签名失败: bad \xEF\xBF\xBD byte", std::nullopt,
       "签名失败: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    const store::StoreError error = store::store_error_from_response(c.prefix, c.status, c.body);
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_EQ(error.status, c.status) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(store::format_store_error(error), c.display) << c.name;
  }
}

TEST(StoreError, SendAndReadingFailuresHaveNoStatusOrCode) {
  const store::StoreError error = store::store_failure("签名请求失败: Couldn't connect to server");
  EXPECT_EQ(error.status, std::nullopt);
  EXPECT_EQ(error.code, std::nullopt);
  EXPECT_EQ(store::format_store_error(error), "签名请求失败: Couldn't connect to server");
}

struct OauthCase {
  const char* name;
  const char* body;
  const char* message;
  const char* http_error;
};

TEST(StoreError, LoginReplyTexts) {
  // Here an empty nested message is kept as it is and does not fall back, while a nested message
  // of another type yields to the top-level one. error_description is not used.
  const OauthCase cases[] = {
      {"empty object", "{}", "换取 token 失败", "换取 token 失败 (HTTP 400): 换取 token 失败"},
      {"nested message", R"({"error":{"message":"code expired"}})", "code expired",
       "换取 token 失败 (HTTP 400): code expired"},
      {"standard OAuth shape", R"({"error":"invalid_grant","error_description":"bad"})", "换取 token 失败",
       "换取 token 失败 (HTTP 400): 换取 token 失败"},
      {"error string beside a message", R"({"error":"invalid_grant","message":"used"})", "used",
       "换取 token 失败 (HTTP 400): used"},
      {"empty nested message", R"({"error":{"message":""},"message":"m"})", "", "换取 token 失败 (HTTP 400): "},
      {"nested message not a string", R"({"error":{"message":1},"message":"m"})", "m", "换取 token 失败 (HTTP 400): m"},
      {"array body", R"(["message"])", "换取 token 失败", "换取 token 失败 (HTTP 400): 换取 token 失败"},
  };
  for (const auto& c : cases) {
    // parse throws on malformed text, so each body must be valid JSON.
    const auto body = nlohmann::ordered_json::parse(c.body);
    EXPECT_EQ(store::oauth_error_message(body, "换取 token 失败"), c.message) << c.name;
    // The same text serves as prefix and as fallback, which is why it can appear twice in one
    // line.
    EXPECT_EQ(store::oauth_http_error("换取 token 失败", 400, body), c.http_error) << c.name;
  }
}

}  // namespace
