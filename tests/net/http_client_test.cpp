// The HTTP client against the store stand-in on loopback: what every request carries, what it
// refuses to send, how send failures differ from body failures, and TLS verification.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "support/loopback.h"
#include "support/standin.h"

namespace {

using namespace std::chrono_literals;

net::Request get(std::string url, std::vector<net::Header> headers = {}) {
  net::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = support::Standin::start("store.js");
    ASSERT_TRUE(started) << started.error();
    standin_ = new support::Standin(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(standin_, nullptr);
    ASSERT_TRUE(standin_->reset());
  }
  static void steer(const std::string& json) { ASSERT_TRUE(standin_->scenario(json)); }
  static nlohmann::json log(const std::string& path = {}) {
    auto entries = standin_->log(path);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : nlohmann::json::array();
  }
  static std::string http() { return standin_->base_url_http(); }

  net::HttpClient client_{net::ClientSettings{.request_timeout = 10s, .connect_timeout = 5s}};
  static support::Standin* standin_;
};
support::Standin* HttpClientTest::standin_ = nullptr;

TEST_F(HttpClientTest, SendsAcceptAnyAndNoUserAgentAndKeepsTheHeadersGiven) {
  net::Request request = get(http() + "/api/oauth/token",
                             {{"Content-Type", "application/json", false}, {"Authorization", "Bearer  a  b", true}});
  request.method = "POST";
  request.body = R"({"grant_type":"x"})";
  auto response = client_.send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 400);
  auto entries = log("/api/oauth/token");
  ASSERT_EQ(entries.size(), 1u);
  const auto& headers = entries[0]["headers"];
  EXPECT_EQ(headers["accept"], "*/*");
  EXPECT_FALSE(headers.contains("user-agent"));
  EXPECT_FALSE(headers.contains("expect"));
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["authorization"], "Bearer  a  b");
  EXPECT_EQ(entries[0]["body"], R"({"grant_type":"x"})");
}

TEST_F(HttpClientTest, DoesNotFollowRedirects) {
  steer(R"({"path":"/api/users/me","redirect":"/api/signature/certificates","status":302})");
  auto response = client_.send(get(http() + "/api/users/me"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithControlCharactersBeforeSending) {
  const std::string values[] = {"Bearer a\r\nX-Injected: 1", "Bearer a\nb", "Bearer \t", std::string("Bearer a\0b", 10),
                                "Bearer \x7f"};
  for (const auto& value : values) {
    auto response = client_.send(get(http() + "/api/users/me", {{"Authorization", value, true}}));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "header Authorization holds a control character; the request was not sent");
  }
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(HttpClientTest, AllowsOnlyHttpAndHttps) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto response = client_.send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_TRUE(response.error().starts_with("Unsupported protocol")) << url << ": " << response.error();
    EXPECT_EQ(response.error().find("root:"), std::string::npos);
  }
}

TEST_F(HttpClientTest, SendFailuresCarryLibcurlsText) {
  struct Case {
    std::string url;
    std::string starts;
  };
  const Case cases[] = {
      {"", "URL using bad/illegal format or missing URL"},
      {"http://127.0.0.1:9/api/users/me", "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9"},
      {"/api/signature/certificates", "URL using bad/illegal format or missing URL"},
  };
  for (const auto& c : cases) {
    auto response = client_.send(get(c.url));
    ASSERT_FALSE(response) << c.url;
    EXPECT_TRUE(response.error().starts_with(c.starts)) << c.url << ": " << response.error();
  }
}

TEST_F(HttpClientTest, AConnectionClosedBeforeAnyReplyIsASendFailure) {
  steer(R"({"path":"/api/users/me","drop":true})");
  auto response = client_.send(get(http() + "/api/users/me"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("Server returned nothing (no headers, no data)")) << response.error();
}

TEST_F(HttpClientTest, ATruncatedBodyIsABodyFailureWithTheStatusKept) {
  for (const char* mode : {"end", "destroy"}) {
    steer(std::string(R"({"path":"/api/users/me","status":200,"body":"0123456789abcdef","truncate":4,"truncateMode":")") + mode +
          "\"}");
    auto response = client_.send(get(http() + "/api/users/me"));
    ASSERT_TRUE(response) << mode << ": " << response.error();
    EXPECT_EQ(response->status, 200);
    ASSERT_FALSE(response->body) << mode;
    EXPECT_FALSE(response->body.error().empty());
  }
}

// Answers one connection on a loopback port with a 200 reply of `size` bytes, then closes.
class OneReplyServer {
 public:
  explicit OneReplyServer(std::size_t size) {
    const auto listener = support::listen_on_loopback(1);
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this, size] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      char request[4096];
      (void)::recv(connection, request, sizeof request, 0);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
      (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string block(64 * 1024, 'a');
      for (std::size_t sent = 0; sent < size;) {
        const std::size_t n = std::min(block.size(), size - sent);
        const ssize_t w = ::send(connection, block.data(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      ::close(connection);
    });
  }
  ~OneReplyServer() {
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, ABodyAboveTheCapIsUnreadable) {
  {
    OneReplyServer server(net::kMaxBodyBytes + 1);
    auto over = client_.send(get(server.url()));
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->status, 200);
    ASSERT_FALSE(over->body);
    EXPECT_EQ(over->body.error(), "reply body is larger than 16 MiB");
  }
  OneReplyServer server(net::kMaxBodyBytes);
  auto exact = client_.send(get(server.url()));
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(exact->body) << exact->body.error();
  EXPECT_EQ(exact->body->size(), net::kMaxBodyBytes);
}

TEST_F(HttpClientTest, TrustsTheTestCaAndRefusesOtherCertificates) {
  auto ok = client_.send(get(standin_->base_url_https() + "/api/users/me"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 401);

  auto self_signed = client_.send(get(standin_->base_url_https_self_signed() + "/api/users/me"));
  ASSERT_FALSE(self_signed);
  EXPECT_EQ(self_signed.error(),
            "SSL peer certificate or SSH remote key was not OK (SSL certificate problem: self-signed certificate)");

  auto wrong_name = client_.send(get(standin_->base_url_https_wrong_name() + "/api/users/me"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error(),
            "SSL peer certificate or SSH remote key was not OK (SSL: no alternative certificate subject name matches "
            "target host name '127.0.0.1')");
  // Neither failing handshake got as far as a request.
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(HttpClientTest, StreamingHandsOverTheReplyBeforeTheBodyAndCanStop) {
  std::optional<std::uint16_t> status;
  std::string seen;
  bool data_before_headers = false;
  net::StreamHandlers handlers{
      .on_response = [&](std::uint16_t s, std::optional<std::uint64_t>) {
        status = s;
        return true;
      },
      .on_data = [&](std::span<const char> chunk) {
        if (!status) data_before_headers = true;
        seen.append(chunk.data(), chunk.size());
        return true;
      },
  };
  steer(R"({"path":"/api/users/me","status":404,"reason":"Gone Fishing","contentType":"text/plain","body":"nothing here"})");
  auto whole = client_.stream(get(http() + "/api/users/me"), handlers);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 404);
  EXPECT_EQ(whole->content_length, 12u);
  EXPECT_TRUE(whole->body);
  EXPECT_FALSE(whole->stopped);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(seen, "nothing here");
  EXPECT_FALSE(data_before_headers);
  EXPECT_EQ(net::reason_phrase(404), "Not Found");
  EXPECT_EQ(net::reason_phrase(599), std::nullopt);

  seen.clear();
  handlers.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return false; };
  steer(R"({"path":"/api/users/me","status":200,"body":"payload"})");
  auto stopped = client_.stream(get(http() + "/api/users/me"), handlers);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->stopped);
  ASSERT_FALSE(stopped->body);
  EXPECT_EQ(stopped->body.error(), "transfer stopped by the receiver");
  EXPECT_EQ(seen, "");
}

TEST_F(HttpClientTest, StreamingFollowsRedirectsToHttpsOnly) {
  net::StreamHandlers handlers{.on_response = {}, .on_data = {}, .max_redirects = 3};
  const std::string https = standin_->base_url_https();
  steer(R"({"path":"/api/signature/certificates","redirect":")" + https + R"(/api/users/me"})");
  auto followed = client_.stream(get(http() + "/api/signature/certificates"), handlers);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 401);
  EXPECT_EQ(followed->effective_url, https + "/api/users/me");

  steer(R"({"path":"/api/signature/certificates","redirect":")" + http() + R"(/api/users/me"})");
  auto refused = client_.stream(get(https + "/api/signature/certificates"), handlers);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Unsupported protocol")) << refused.error();
}

}  // namespace
