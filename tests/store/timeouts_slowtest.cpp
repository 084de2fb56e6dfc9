// Real time-outs: the login client gives up after 10 s (5 s to connect), the store client after
// 30 s. Each waits out the whole limit, which is why they live in the slow suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "store/certificates.h"
#include "store/oauth.h"
#include "store/signing_exchange.h"
#include "support/loopback.h"
#include "support/standin_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class Timeouts : public support::StoreStandinTest {};

// Keeps fractions of a second, so that bounds such as 9.5 are not compared with a rounded-down
// whole number.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(Timeouts, LoginCallsGiveUpAfterTenSeconds) {
  // The request is accepted but gets no answer, so the connect limit is met and the 10 s total is
  // what ends the call.
  steer(R"({"path":"/api/users/me","noReply":true})");
  const auto start = Clock::now();
  auto me = store::oauth_fetch_me(kToken);
  const double took = seconds_since(start);
  ASSERT_FALSE(me);
  // Only the start is compared, because libcurl goes on with the exact milliseconds, which vary
  // from run to run.
  EXPECT_TRUE(me.error().starts_with("获取用户信息请求失败: Timeout was reached (Operation timed out after 10")) << me.error();
  EXPECT_GE(took, 9.5);
}

TEST_F(Timeouts, ABodyThatStopsAfterTheHeadersIsAFailedRequest) {
  // The JSON body is 40 bytes in compact form and stallAfterBytes lets 3 of them through; these
  // are the two numbers in the expected ending below.
  steer(R"({"path":"/api/oauth/token","status":200,"json":{"access_token":"a","refresh_token":"r"},"stallAfterHeaders":true,"stallAfterBytes":3})");
  auto reply = store::oauth_exchange_code("c", "v");
  // Status 200 has already arrived by now, yet the call must fail rather than hand on a truncated
  // body.
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("换取 token 请求失败: Timeout was reached (Operation timed out after 10")) << reply.error();
  EXPECT_TRUE(reply.error().ends_with(" milliseconds with 3 out of 40 bytes received)")) << reply.error();
}

TEST_F(Timeouts, LoginCallsGiveUpConnectingAfterFiveSeconds) {
  // Must stay alive during the call: once the listener is closed, a connection would be refused at
  // once instead of hanging.
  support::FullBacklog backlog;
  ::setenv("BRISOLET_API_URL", backlog.url().c_str(), 1);
  const auto start = Clock::now();
  auto reply = store::oauth_refresh_token("r");
  const double took = seconds_since(start);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("刷新 token 请求失败: Timeout was reached (Failed to connect to 127.0.0.1 port "))
      << reply.error();
  // libcurl names the milliseconds it waited ("after 5000 ms", "after 5001 ms", ...).
  EXPECT_TRUE(reply.error().ends_with(" ms: Timeout was reached)")) << reply.error();
  EXPECT_GE(took, 4.5);
  // Staying under 9 s tells the connect limit apart from the 10 s total, which would also report a
  // time-out.
  EXPECT_LT(took, 9.0);
}

TEST_F(Timeouts, StoreCallsGiveUpAfterThirtySeconds) {
  steer(R"({"path":"/api/signature/sign","noReply":true})");
  store::StoreClient client = store::store_client_new(https());
  const auto start = Clock::now();
  auto reply = store::request_signature(client, kToken, {"cert-demo", "sha256:" + std::string(64, 'a'),
                                                          "00000000-0000-4000-8000-000000000000", std::nullopt, std::nullopt});
  const double took = seconds_since(start);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("签名请求失败: Timeout was reached (Operation timed out after 30"))
      << reply.error().message;
  // No HTTP response came back, so the error carries no status.
  EXPECT_EQ(reply.error().status, std::nullopt);
  EXPECT_GE(took, 29.5);
}

TEST_F(Timeouts, AStoreReplyThatStallsAfterItsHeadersGivesUpAfterThirtySeconds) {
  // The body has 16 characters, hence "0 out of 16" below: its length came with the headers, but
  // no body byte followed.
  steer(R"({"path":"/api/signature/certificates","status":200,"body":"0123456789abcdef","stallAfterHeaders":true})");
  const auto start = Clock::now();
  auto entries = store::list_certificates(kToken);
  const double took = seconds_since(start);
  ASSERT_FALSE(entries);
  EXPECT_TRUE(entries.error().starts_with("获取证书列表失败: 获取证书列表请求失败: Timeout was reached (Operation timed out after 30"))
      << entries.error();
  EXPECT_TRUE(entries.error().ends_with(" milliseconds with 0 out of 16 bytes received)")) << entries.error();
  EXPECT_GE(took, 29.5);
}

}  // namespace
