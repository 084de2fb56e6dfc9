// The login calls: the authorize address, and the token and user-record requests against the
// store stand-in, with the PKCE round trip from the address to the user record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/base64.h"
#include "crypto/digests.h"
#include "net/http_client.h"
#include "store/certificates.h"
#include "store/oauth.h"
#include "support/standin_fixture.h"

namespace {


// Unset and empty are different inputs: an unset variable selects the built-in value, while an
// empty address is parsed and fails, and an empty client id is sent as client_id= with nothing
// after it.
struct AuthorizeCase {
  const char* name;
  const char* oauth_url;  // nullptr: unset
  const char* client_id;  // nullptr: unset
  const char* state;
  const char* challenge;
  const char* answer;  // the address, or the failure text
  bool ok;
};

TEST(AuthorizeUrl, AppendsTheSevenParametersAsABrowserWould) {
  const AuthorizeCase cases[] = {
      {"built-in address and client", nullptr, nullptr, "s1", "c1",
       "https://127.0.0.1:9/oauth/authorize?response_type=code&client_id=brisolet-desktop&redirect_uri=brisolet%3A%2F%2F"
       "login&scope=email+openid+username+certificates%3Aread+zemo%3Asign&state=s1&code_challenge=c1&code_challenge_"
       "method=S256",
       true},
      {"own query first, fragment last", "HTTPS://Login.Example:443/a/../authorize?lang=zh#top", "id", "s", "c",
       "https://login.example/authorize?lang=zh&response_type=code&client_id=id&redirect_uri=brisolet%3A%2F%2Flogin&"
       "scope=email+openid+username+certificates%3Aread+zemo%3Asign&state=s&code_challenge=c&code_challenge_method=S256"
       "#top",
       true},
      {"state and challenge encoded, empty client id", "http://127.0.0.1:8080/o", "", "a b&c=d+e~*", "",
       "http://127.0.0.1:8080/o?response_type=code&client_id=&redirect_uri=brisolet%3A%2F%2Flogin&scope=email+openid+"
       "username+certificates%3Aread+zemo%3Asign&state=a+b%26c%3Dd%2Be%7E*&code_challenge=&code_challenge_method=S256",
       true},
      {"invalid UTF-8 gives the built-in address", "\xff", "\xfe", "s", "c",
       "https://127.0.0.1:9/oauth/authorize?response_type=code&client_id=brisolet-desktop&redirect_uri=brisolet%3A%2F%2F"
       "login&scope=email+openid+username+certificates%3Aread+zemo%3Asign&state=s&code_challenge=c&code_challenge_"
       "method=S256",
       true},
      {"empty address", "", nullptr, "s", "c", "无效授权地址: relative URL without a base", false},
      {"relative address", "/oauth/authorize", nullptr, "s", "c", "无效授权地址: relative URL without a base", false},
      {"other scheme", "brisolet://login", nullptr, "s", "c", "无效授权地址: unsupported scheme `brisolet`", false},
      {"bad port", "https://h:x/", nullptr, "s", "c", "无效授权地址: invalid port number", false},
      {"plain http to another host", "http://Login.Example:8080/authorize", nullptr, "s", "c",
       "无效授权地址: plain http to login.example is refused: use https (plain http is only for a loopback host: "
       "127.0.0.0/8, localhost or [::1])",
       false},
      {"plain http to localhost", "http://localhost:8080/o", "id", "s", "c",
       "http://localhost:8080/o?response_type=code&client_id=id&redirect_uri=brisolet%3A%2F%2Flogin&scope=email+openid+"
       "username+certificates%3Aread+zemo%3Asign&state=s&code_challenge=c&code_challenge_method=S256",
       true},
  };
  for (const auto& c : cases) {
    // Each case sets or clears both variables, so nothing from the case before carries over.
    if (c.oauth_url) ::setenv("BRISOLET_OAUTH_URL", c.oauth_url, 1); else ::unsetenv("BRISOLET_OAUTH_URL");
    if (c.client_id) ::setenv("BRISOLET_CLIENT_ID", c.client_id, 1); else ::unsetenv("BRISOLET_CLIENT_ID");
    // The API address never moves the authorize address.
    ::setenv("BRISOLET_API_URL", "https://api.invalid", 1);
    // The variables have to be in place before this call, since the address is built from them.
    auto url = store::oauth_build_authorize_url(c.state, c.challenge);
    if (c.ok) {
      ASSERT_TRUE(url) << c.name << ": " << url.error();
      EXPECT_EQ(*url, c.answer) << c.name;
    } else {
      ASSERT_FALSE(url) << c.name;
      EXPECT_EQ(url.error(), c.answer) << c.name;
    }
  }
  ::unsetenv("BRISOLET_OAUTH_URL");
  ::unsetenv("BRISOLET_CLIENT_ID");
  ::unsetenv("BRISOLET_API_URL");
}

class Login : public support::StoreStandinTest {
 protected:
  // The scenario is a JSON object without a path; expect_replies adds the path, which lets one
  // table serve a single endpoint without repeating it.
  struct ReplyCase {
    const char* name;
    std::string scenario;  // for the path under test; empty: none
    const char* answer;    // failure text, or the JSON answer when ok
    bool ok;
  };

  // For each case, on a freshly reset stand-in: steers the reply to `path` and checks what `call`
  // answers.
  template <std::size_t N, class Call>
  static void expect_replies(const ReplyCase (&cases)[N], const std::string& path, Call call) {
    for (const auto& c : cases) {
      // A fresh start per case keeps a reply steered for one case from answering the next.
      ASSERT_TRUE(standin_->reset());
      // Splices the path in by dropping the scenario's opening brace: {"status":500,"body":""}
      // becomes {"path":"/api/oauth/token","status":500,"body":""}. The scenario therefore has to
      // begin with its brace and hold at least one key.
      steer(R"({"path":")" + path + R"(",)" + c.scenario.substr(1));
      auto reply = call();
      if (c.ok) {
        ASSERT_TRUE(reply) << c.name << ": " << reply.error();
        // The whole reply is compared as compact text, so keys the login code has no use for, such
        // as x, must survive too.
        EXPECT_EQ(reply->dump(), c.answer) << c.name;
      } else {
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.answer) << c.name;
      }
    }
  }
};

// BASE64URL(SHA-256(verifier)) without padding.
std::string s256(const std::string& verifier) {
  // A SHA-256 digest is 32 bytes, which Base64 writes as 44 characters with one = at the end; 43
  // remain once the padding is gone.
  std::string b64 = crypto::encode_base64(crypto::sha256(crypto::as_bytes(verifier)));
  // The URL alphabet differs from plain Base64 in these two characters alone.
  for (char& ch : b64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// Takes the text after the first "name=" up to the next &, or an empty string if the name is
// absent. Percent escapes are not decoded, so it suits values that need none.
std::string query_value(const std::string& url, const std::string& name) {
  const auto start = url.find(name + "=");
  if (start == std::string::npos) return {};
  const auto from = start + name.size() + 1;
  // Without a further & the find gives npos; the count is then still larger than what is left, and
  // substr stops at the end of the address.
  return url.substr(from, url.find('&', from) - from);
}

TEST_F(Login, PkceRoundTripFromAuthorizeAddressToUserRecord) {
  const std::string verifier = "verifier-0123456789-0123456789-0123456789-0123456789";
  // The address carries just the hash; the verifier itself is first sent with the code exchange,
  // where the store can match the two.
  auto url = store::oauth_build_authorize_url("state-1", s256(verifier));
  ASSERT_TRUE(url) << url.error();

  net::HttpClient browser(net::ClientSettings{});
  auto page = browser.send({"GET", *url, {}, std::nullopt});
  ASSERT_TRUE(page) << page.error();
  // The redirect itself must reach the test, because its target is a brisolet: address that an
  // HTTP client cannot fetch.
  ASSERT_EQ(page->status, 302);
  std::string location;
  for (const auto& h : page->headers) {
    // Both spellings of the header name with its colon and blank are 10 characters long, so
    // substr(10) leaves the bare address. If the header is missing, location stays empty and the
    // next check fails.
    if (h.starts_with("Location: ") || h.starts_with("location: ")) location = h.substr(10);
  }
  ASSERT_TRUE(location.starts_with("brisolet://login?")) << location;
  EXPECT_EQ(query_value(location, "state"), "state-1");
  const std::string code = query_value(location, "code");
  ASSERT_FALSE(code.empty());

  // A wrong verifier is refused by the store's PKCE check and uses the code up.
  auto exchanged = store::oauth_exchange_code(code, verifier);
  ASSERT_TRUE(exchanged) << exchanged.error();
  // Checked for its type because the exchange itself lets a null access_token pass.
  ASSERT_TRUE((*exchanged)["access_token"].is_string());
  // The same code and verifier once more: the first exchange has used the code up, so this one is
  // refused.
  auto again = store::oauth_exchange_code(code, verifier);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "换取 token 失败 (HTTP 400): 换取 token 失败");

  auto refreshed = store::oauth_refresh_token((*exchanged)["refresh_token"].get<std::string>());
  ASSERT_TRUE(refreshed) << refreshed.error();
  // Differing tokens make the later header check meaningful: it can tell which of the two the user
  // request carried.
  EXPECT_NE((*refreshed)["access_token"], (*exchanged)["access_token"]);

  auto me = store::oauth_fetch_me((*refreshed)["access_token"].get<std::string>());
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ((*me)["username"], "standin");
  EXPECT_EQ((*me)["email"], "standin@example.invalid");

  // Three requests are expected in this order: the exchange, the refused repeat and the refresh,
  // which is why the refresh is read at index 2.
  auto tokens = log("/api/oauth/token");
  ASSERT_EQ(tokens.size(), 3u);
  // The body is compared as text, so the keys must appear in this alphabetical order with no extra
  // fields.
  EXPECT_EQ(tokens[0]["body"], R"({"client_id":"brisolet-test","code":")" + code + R"(","code_verifier":")" + verifier +
                                   R"(","grant_type":"authorization_code","redirect_uri":"brisolet://login"})");
  EXPECT_EQ(tokens[0]["headers"]["content-type"], "application/json");
  // The client names itself by client_id in the body; no Authorization header goes with a token
  // request.
  EXPECT_FALSE(tokens[0]["hasAuthorization"].get<bool>());
  EXPECT_EQ(tokens[2]["body"], R"({"client_id":"brisolet-test","grant_type":"refresh_token","refresh_token":")" +
                                   (*exchanged)["refresh_token"].get<std::string>() + R"("})");
  auto users = log("/api/users/me");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["headers"]["authorization"], "Bearer " + (*refreshed)["access_token"].get<std::string>());
}

// On an error status the text comes from error.message; an error that is a plain string, or an
// empty body, falls back to the fixed text. On success both token keys must be present at the top
// level, but their values are not examined, so null passes. A body cut short is a transfer failure
// whatever the status: 40 bytes less 10 leave 30 missing, and 25 less 3 leave 22.
TEST_F(Login, TokenExchangeReplies) {
  const ReplyCase cases[] = {
      {"error object with message", R"({"status":400,"json":{"error":{"message":"code expired"}}})",
       "换取 token 失败 (HTTP 400): code expired", false},
      {"standard OAuth error", R"({"status":400,"json":{"error":"invalid_grant"}})",
       "换取 token 失败 (HTTP 400): 换取 token 失败", false},
      {"empty error body", R"({"status":500,"body":""})", "换取 token 失败 (HTTP 500): 换取 token 失败", false},
      {"null access token passes", R"({"status":200,"json":{"access_token":null,"refresh_token":"r","x":[1]}})",
       R"({"access_token":null,"refresh_token":"r","x":[1]})", true},
      {"no refresh token", R"({"status":200,"json":{"access_token":"a"}})", "换取 token 失败：响应缺少 token 字段", false},
      {"not JSON", R"({"status":200,"body":"ok"})", "换取 token 失败：响应缺少 token 字段", false},
      {"tokens inside an array", R"({"status":200,"json":[{"access_token":"a","refresh_token":"r"}]})",
       "换取 token 失败：响应缺少 token 字段", false},
      {"truncated body", R"({"status":200,"json":{"access_token":"a","refresh_token":"r"},"truncate":10})",
       "换取 token 请求失败: Transferred a partial file (transfer closed with 30 bytes remaining to read)", false},
      {"error reply cut short", R"({"status":400,"json":{"error":"invalid_grant"},"truncate":3})",
       "换取 token 请求失败: Transferred a partial file (transfer closed with 22 bytes remaining to read)", false},
  };
  // The arguments are placeholders, since the steered reply does not depend on them.
  expect_replies(cases, "/api/oauth/token", [] { return store::oauth_exchange_code("code", "verifier"); });
}

TEST_F(Login, RefreshAndUserRecordReplies) {
  // A message at the top level is used as well as one nested under error, as the next two replies
  // show.
  steer(R"({"path":"/api/oauth/token","status":401,"json":{"message":"expired"}})");
  EXPECT_EQ(store::oauth_refresh_token("r").error(), "刷新登录失败 (HTTP 401): expired");
  steer(R"({"path":"/api/oauth/token","status":400,"json":{"error":{"message":"revoked"}}})");
  EXPECT_EQ(store::oauth_refresh_token("r").error(), "刷新登录失败 (HTTP 400): revoked");
  // A refresh reply without an access token is refused even though its status is 200.
  steer(R"({"path":"/api/oauth/token","status":200,"json":{"refresh_token":"r"}})");
  EXPECT_EQ(store::oauth_refresh_token("r").error(), "刷新登录失败：响应缺少 token 字段");

  // Unlike the token calls, these failures show the store's message without the HTTP status. A
  // nested error.message wins over a top-level one. With status 200 the call is lenient: a body
  // that is not JSON gives an empty object, and any JSON value is handed on as it is.
  const ReplyCase me_cases[] = {
      {"401 with message", R"({"status":401,"json":{"message":"login expired"}})", "login expired", false},
      {"403 without message", R"({"status":403,"json":{"error":"forbidden"}})", "获取用户信息失败", false},
      {"nested message", R"({"status":500,"json":{"error":{"message":"down"},"message":"x"}})", "down", false},
      {"not JSON answers an empty object", R"({"status":200,"body":"<html>"})", "{}", true},
      {"any JSON value", R"({"status":200,"json":[1,"二"]})", R"([1,"二"])", true},
      {"truncated body", R"({"status":200,"body":"{\"username\":\"x\"}","truncate":4})",
       "获取用户信息请求失败: Transferred a partial file (transfer closed with 12 bytes remaining to read)", false},
  };
  expect_replies(me_cases, "/api/users/me", [] { return store::oauth_fetch_me(kToken); });
}

// A store address in plain http to a host that is not loopback would send the code, the refresh
// token and the bearer token in clear text: every step refuses it before any connection (0.0.0.0
// would reach the stand-in's listener on 127.0.0.1).
TEST_F(Login, PlainHttpToAnotherHostIsRefusedBeforeSending) {
  ::setenv("BRISOLET_API_URL", ("http://0.0.0.0:" + std::to_string(standin_->http_port())).c_str(), 1);
  // The refusal is the same for all four calls below; each puts its own prefix in front, and the
  // certificate list adds two.
  const std::string cause =
      "plain http to 0.0.0.0 is refused: use https (plain http is only for a loopback host: 127.0.0.0/8, localhost or "
      "[::1])";
  EXPECT_EQ(store::oauth_exchange_code("c", "v").error(), "换取 token 请求失败: " + cause);
  EXPECT_EQ(store::oauth_refresh_token("r").error(), "刷新 token 请求失败: " + cause);
  EXPECT_EQ(store::oauth_fetch_me(kToken).error(), "获取用户信息请求失败: " + cause);
  EXPECT_EQ(store::list_certificates(kToken).error(), "获取证书列表失败: 获取证书列表请求失败: " + cause);
  EXPECT_EQ(log().size(), 0u);
  // The stand-in's own loopback address in plain http stays usable.
  ::setenv("BRISOLET_API_URL", http().c_str(), 1);
  // The counterpart: without it, a rule that refused all plain http would pass this test too.
  EXPECT_TRUE(store::oauth_fetch_me(kToken));
}

TEST_F(Login, SendFailuresAndTheBaseAddressAsConfigured) {
  steer(R"({"path":"/api/oauth/token","drop":true})");
  auto dropped = store::oauth_exchange_code("c", "v");
  ASSERT_FALSE(dropped);
  // Just the beginning is compared, so the rest of the transport's message is free to vary.
  EXPECT_TRUE(dropped.error().starts_with("换取 token 请求失败: Server returned nothing")) << dropped.error();

  ::setenv("BRISOLET_API_URL", "", 1);
  // An empty base address is used as it stands and not replaced by a default, which leaves a path
  // with no host to connect to.
  EXPECT_EQ(store::oauth_refresh_token("r").error(), "刷新 token 请求失败: URL using bad/illegal format or missing URL (No host part in the URL)");
  EXPECT_EQ(store::oauth_fetch_me("t").error(), "获取用户信息请求失败: URL using bad/illegal format or missing URL (No host part in the URL)");

  ::setenv("BRISOLET_API_URL", "http://127.0.0.1:9", 1);
  auto refused = store::oauth_fetch_me("t");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("获取用户信息请求失败: Couldn't connect to server")) << refused.error();

  // A token that cannot stand in a header is refused before anything is sent.
  ::setenv("BRISOLET_API_URL", https().c_str(), 1);
  // A line break inside the token would end the Authorization line and start a header of its own,
  // here X-Other.
  EXPECT_EQ(store::oauth_fetch_me("t\r\nX-Other: 1").error(),
            "获取用户信息请求失败: header Authorization holds a control character; the request was not sent");

  // A trailing "/" stays: the login calls join the base unchanged.
  ::setenv("BRISOLET_API_URL", (https() + "/").c_str(), 1);
  // Clears the log so that the single request below can be counted and read at index 0.
  ASSERT_TRUE(standin_->reset());
  (void)store::oauth_fetch_me(kToken);
  auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  // The base ends in a slash and the path begins with one; both are kept, which gives the double
  // slash.
  EXPECT_EQ(entries[0]["target"], "//api/users/me");
}

}  // namespace
