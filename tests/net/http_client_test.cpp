// The HTTP client against the store stand-in on loopback: what every request carries, what it
// refuses to send, that a reply is only given whole, and TLS verification.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "support/loopback.h"
#include "support/standin_fixture.h"

namespace {

using namespace std::chrono_literals;

// Leaves the method and body at the defaults of net::Request; a test that needs a POST sets them
// afterwards.
net::Request get(std::string url, std::vector<net::Header> headers = {}) {
  net::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

class HttpClientTest : public support::StandinFixture<support::kStoreScript> {
 protected:
  net::HttpClient client_{net::ClientSettings{.request_timeout = 10s, .connect_timeout = 5s}};
};

TEST_F(HttpClientTest, SendsAcceptAnyAndNoUserAgentAndKeepsTheHeadersGiven) {
  // The doubled blanks in the token are deliberate input: the value must arrive without being
  // trimmed or collapsed.
  net::Request request = get(http() + "/api/oauth/token",
                             {{"Content-Type", "application/json"}, {"Authorization", "Bearer  a  b"}});
  request.method = "POST";
  request.body = R"({"grant_type":"x"})";
  auto response = client_.send(request);
  ASSERT_TRUE(response) << response.error();
  // An HTTP error status is still a response. send() fails only when no whole reply could be had.
  EXPECT_EQ(response->status, 400);
  auto entries = log("/api/oauth/token");
  ASSERT_EQ(entries.size(), 1u);
  // The log keys header names in lower case, whatever case they were sent in.
  const auto& headers = entries[0]["headers"];
  EXPECT_EQ(headers["accept"], "*/*");
  EXPECT_FALSE(headers.contains("user-agent"));
  // libcurl can add an Expect header to a POST on its own; none may show up here.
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
  // Counts requests on every path, so a followed redirect would show as a second entry.
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithControlCharactersBeforeSending) {
  // Covers CR LF, a lone line feed, a tab, NUL and DEL. The NUL case passes its length of 10,
  // because a string built from the bare literal would stop at the NUL and hold only "Bearer a".
  const std::string values[] = {"Bearer a\r\nX-Injected: 1", "Bearer a\nb", "Bearer \t", std::string("Bearer a\0b", 10),
                                "Bearer \x7f"};
  for (const auto& value : values) {
    auto response = client_.send(get(http() + "/api/users/me", {{"Authorization", value}}));
    ASSERT_FALSE(response);
    // The message names the header but does not repeat its value, which may be a token.
    EXPECT_EQ(response.error(), "header Authorization holds a control character; the request was not sent");
  }
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(HttpClientTest, AllowsOnlyHttpAndHttps) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto response = client_.send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_TRUE(response.error().starts_with("Unsupported protocol")) << url << ": " << response.error();
    // A password file usually starts with "root:", so this would catch file contents leaking into
    // the error text.
    EXPECT_EQ(response.error().find("root:"), std::string::npos);
  }
}

// Plain http carries tokens in clear text, so it goes only to a loopback host. 0.0.0.0 reaches the
// stand-in's 127.0.0.1 listener on Linux, so an address that slipped through would show in the log.
TEST_F(HttpClientTest, PlainHttpGoesOnlyToALoopbackHost) {
  const std::string port = std::to_string(standin_->http_port());
  // Common tail of the refusals; each row puts "plain http to " and the host as the client read it
  // in front.
  const std::string refusal =
      " is refused: use https (plain http is only for a loopback host: 127.0.0.0/8, localhost or [::1])";
  struct Case {
    std::string url;
    std::string error;  // "" = the stand-in answers; a prefix when it ends with "("
  };
  const Case cases[] = {
      {"http://0.0.0.0:" + port + "/api/users/me", "plain http to 0.0.0.0" + refusal},
      {"HTTP://0.0.0.0:" + port + "/api/users/me", "plain http to 0.0.0.0" + refusal},
      // No scheme: libcurl would guess http.
      {"0.0.0.0:" + port + "/api/users/me", "plain http to 0.0.0.0" + refusal},
      // A browser reads the host as 127.0.0.1; libcurl, which connects, as 0.0.0.0.
      {"http://127.0.0.1\\@0.0.0.0:" + port + "/api/users/me", "plain http to 0.0.0.0" + refusal},
      {"http://localhost.:" + port + "/api/users/me", "plain http to localhost." + refusal},
      {"http://store.invalid/api/users/me", "plain http to store.invalid" + refusal},
      {"http://127.0.0.1:" + port + "/api/users/me", ""},
      {"http://127.1:" + port + "/api/users/me", ""},
      {"http://LocalHost:" + port + "/api/users/me", ""},
      {"http://[::1]:" + port + "/api/users/me", "Couldn't connect to server ("},  // the stand-in has no IPv6 listener
      // https is never refused for its host: here TLS refuses the name.
      {"https://0.0.0.0" + https().substr(https().rfind(':')) + "/api/users/me",
       "SSL peer certificate or SSH remote key was not OK ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Empties the log, so that the counts below belong to this case alone.
    ASSERT_TRUE(standin_->reset());
    auto response = client_.send(get(c.url, {{"Authorization", "Bearer secret"}}));
    if (c.error.empty()) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, 401);
      EXPECT_EQ(log().size(), 1u);
      continue;
    }
    ASSERT_FALSE(response);
    // These texts come from libcurl and go on with details in parentheses, so only the start is
    // compared. The client's own refusals are compared whole.
    if (c.error.ends_with("(")) {
      EXPECT_TRUE(response.error().starts_with(c.error)) << response.error();
    } else {
      EXPECT_EQ(response.error(), c.error);
    }
    // Holds for the connect and TLS failures too: no request, and so no token, was delivered.
    EXPECT_EQ(log().size(), 0u);
  }
}

// The proxy settings libcurl reads from the environment, set for one case and put back after it.
// The suite's runner sets no_proxy for loopback, so each case clears it: what keeps plain http
// off the proxy must be the client itself.
class ProxyEnvironment {
 public:
  // Clears all the names before setting any, so that only the given variables are in force. The
  // names passed in must be among kNames, because the destructor clears and restores nothing else.
  explicit ProxyEnvironment(const std::vector<std::pair<const char*, std::string>>& set) {
    for (const char* name : kNames) {
      // The value is copied before unsetenv, which may invalidate the pointer getenv returned. A
      // variable that was not set is not saved and so stays unset later, while one set to an empty
      // string is put back as empty.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name, value.c_str(), 1);
  }
  // Unsets everything first, since a variable set for the case but absent before would otherwise
  // outlive it. The environment belongs to the whole process, so a leftover would reach later
  // tests.
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A copy would hold the same saved values and restore the environment a second time, possibly in
  // the middle of another case.
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
  // Owned copies of the name and value of each variable that was set at construction.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Plain http (loopback only) goes straight to its host whatever proxy the environment names: a
// proxy would see the bearer token in clear text, and its answer would stand for the server's.
// https keeps the environment's proxy, which only carries the tunnel.
TEST_F(HttpClientTest, PlainHttpNeverGoesThroughAProxy) {
  // One listener serves all the cases, so what seen() returns grows from case to case.
  support::ProxyListener proxy;
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  // The + 1 drops the colon, leaving the bare port for the expected CONNECT line.
  const std::string https_port = https().substr(https().rfind(':') + 1);
  struct Case {
    const char* name;
    const char* variable;
    std::string proxy;
    std::string url;
    std::string seen;  // how the proxy's one connection began; "" = it had none
  };
  // The first three rows must leave the proxy untouched, SOCKS included. The https rows must open
  // a tunnel, and the proxy then sees only the CONNECT line with host and port.
  const Case cases[] = {
      {"http_proxy", "http_proxy", "http://" + at, http() + "/api/users/me", ""},
      {"all_proxy", "all_proxy", "http://" + at, http() + "/api/users/me", ""},
      {"SOCKS in ALL_PROXY", "ALL_PROXY", "socks5h://" + at, http() + "/api/users/me", ""},
      {"https_proxy for https", "https_proxy", "http://" + at, https() + "/api/users/me",
       "CONNECT 127.0.0.1:" + https_port + " HTTP/1.1"},
      {"all_proxy for https", "all_proxy", "http://" + at, https() + "/api/users/me",
       "CONNECT 127.0.0.1:" + https_port + " HTTP/1.1"},
  };
  // Number of proxy connections up to the previous case: 0 through the three http rows, then 1 and
  // 2 after the https rows.
  std::size_t connections = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(standin_->reset());
    // Set before the client is built and restored after it is gone, as locals are destroyed in
    // reverse order. The case therefore holds whether the proxy variables are read at construction
    // or at sending, which the fixture's client_, built earlier, could not ensure.
    const ProxyEnvironment environment({{c.variable, c.proxy}});
    net::HttpClient client(net::ClientSettings{.request_timeout = 10s, .connect_timeout = 5s});
    auto response = client.send(get(c.url, {{"Authorization", "Bearer secret"}}));
    ASSERT_TRUE(response) << response.error();
    // The stand-in's own answer, straight or through the tunnel.
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(log().size(), 1u);
    const auto seen = proxy.seen();
    if (c.seen.empty()) {
      EXPECT_EQ(seen.size(), connections);
    } else {
      // Must be an ASSERT, because back() on an empty list is undefined.
      ASSERT_EQ(seen.size(), connections + 1);
      EXPECT_EQ(seen.back(), c.seen);
    }
    connections = seen.size();
  }
}

TEST_F(HttpClientTest, SendFailuresCarryLibcurlsText) {
  struct Case {
    std::string url;
    std::string starts;
  };
  // The error is libcurl's general text with the specific cause in parentheses. Both the empty
  // address and the bare path lack a host and give the same cause. Only the start is compared, as
  // libcurl's connect message goes on with details such as the elapsed time.
  const Case cases[] = {
      // An address libcurl cannot read keeps its parser's cause.
      {"", "URL using bad/illegal format or missing URL (No host part in the URL)"},
      {"http://127.0.0.1:9/api/users/me", "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9"},
      {"/api/signature/certificates", "URL using bad/illegal format or missing URL (No host part in the URL)"},
      {"https://127.0.0.1:x/api/users/me",
       "URL using bad/illegal format or missing URL (Port number was not a decimal number between 0 and 65535)"},
      {"http://[::1/api/users/me", "URL using bad/illegal format or missing URL (Bad IPv6 address)"},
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

// A reply is only handed over whole: every way a body can break off after the status line fails
// the call with libcurl's text, whatever the status.
TEST_F(HttpClientTest, ABodyThatBreaksOffFailsTheRequest) {
  struct Case {
    const char* name;
    // JSON members without the enclosing braces; the loop adds the path in front and the closing
    // brace.
    std::string scenario;
    std::string text;
  };
  // The body has 16 bytes, from which the numbers below follow: cut after 4, 12 remain; cut after
  // 0, 16 remain; with 100000 declared, 100000 - 16 = 99984 remain.
  const std::string body = R"("status":200,"body":"0123456789abcdef")";
  const Case cases[] = {
      {"early close", "\"truncate\":4," + body,
       "Transferred a partial file (transfer closed with 12 bytes remaining to read)"},
      {"reset", "\"truncate\":4,\"truncateMode\":\"destroy\"," + body,
       "Failure when receiving data from the peer (Recv failure: Connection reset by peer)"},
      {"stall after the headers, then a close", "\"stallAfterHeaders\":200,\"truncate\":0," + body,
       "Transferred a partial file (transfer closed with 16 bytes remaining to read)"},
      {"error status", R"("truncate":4,"status":500,"body":"0123456789abcdef")",
       "Transferred a partial file (transfer closed with 12 bytes remaining to read)"},
      {"declared length far larger than the body", "\"contentLength\":100000," + body,
       "Transferred a partial file (transfer closed with 99984 bytes remaining to read)"},
  };
  for (const auto& c : cases) {
    steer(R"({"path":"/api/users/me",)" + c.scenario + "}");
    auto response = client_.send(get(http() + "/api/users/me"));
    ASSERT_FALSE(response) << c.name;
    // Compared whole, so the count of missing bytes is checked as well.
    EXPECT_EQ(response.error(), c.text) << c.name;
  }
}

TEST_F(HttpClientTest, ABodyAboveTheCapFailsTheRequest) {
  struct Case {
    const char* name;
    std::size_t size;
    // The length the server declares, or nullopt when it declares none and the client can only
    // count the bytes as they arrive.
    std::optional<std::uint64_t> announced;
    bool whole;
  };
  constexpr std::size_t kCap = net::kMaxBodyBytes;
  // The cap is inclusive: exactly kCap bytes pass and one more fails, with or without a declared
  // length. The 10 GB figure is shifted as a 64-bit value, because 10 << 30 is 10737418240 and
  // does not fit a 32-bit int.
  const Case cases[] = {
      {"announced, one byte over", kCap + 1, kCap + 1, false},
      {"unannounced, one byte over", kCap + 1, std::nullopt, false},
      // Refused from the header alone: the server sends far less than it announces.
      {"10 GB announced", 1024, std::uint64_t{10} << 30, false},
      {"announced, exactly the cap", kCap, kCap, true},
      {"unannounced, exactly the cap", kCap, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A new server for each case, as one instance gives a single reply.
    support::OneReplyServer server(c.size, c.announced);
    auto response = client_.send(get(server.url()));
    if (c.whole) {
      ASSERT_TRUE(response) << c.name << ": " << response.error();
      // A body at the cap must arrive complete, not cut down to fit.
      EXPECT_EQ(response->body.size(), kCap) << c.name;
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), "reply body is larger than 16 MiB") << c.name;
    }
  }
}

TEST_F(HttpClientTest, TrustsTheTestCaAndRefusesOtherCertificates) {
  auto ok = client_.send(get(standin_->base_url_https() + "/api/users/me"));
  ASSERT_TRUE(ok) << ok.error();
  // An HTTP status, even 401, can only arrive after the handshake succeeded, so it proves that the
  // test CA was accepted.
  EXPECT_EQ(ok->status, 401);

  auto self_signed = client_.send(get(standin_->base_url_https_self_signed() + "/api/users/me"));
  ASSERT_FALSE(self_signed);
  EXPECT_EQ(self_signed.error(),
            "SSL peer certificate or SSH remote key was not OK (SSL certificate problem: self-signed certificate)");

  // Here the certificate fails on its name alone: the error speaks of the host name, not of the
  // issuer as in the self-signed case.
  auto wrong_name = client_.send(get(standin_->base_url_https_wrong_name() + "/api/users/me"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error(),
            "SSL peer certificate or SSH remote key was not OK (SSL: no alternative certificate subject name matches "
            "target host name '127.0.0.1')");
  // Neither failing handshake got as far as a request.
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(HttpClientTest, StreamingHandsOverTheReplyBeforeTheBodyAndCanStop) {
  // Also serves as the mark that on_response has run, since it stays empty until then.
  std::optional<std::uint16_t> status;
  std::string seen;
  bool data_before_headers = false;
  // The handlers capture the locals above by reference, so those must outlive every stream() call
  // that uses them. Returning true lets the transfer go on.
  net::StreamHandlers handlers{
      .on_response = [&](std::uint16_t s, std::optional<std::uint64_t>) {
        status = s;
        return true;
      },
      .on_data = [&](std::span<const char> chunk) {
        // Recorded here and checked after the transfer, to prove that the status is known before
        // the first body byte.
        if (!status) data_before_headers = true;
        // Appends, because a body may come in several chunks.
        seen.append(chunk.data(), chunk.size());
        return true;
      },
  };
  steer(R"({"path":"/api/users/me","status":404,"reason":"Gone Fishing","contentType":"text/plain","body":"nothing here"})");
  auto whole = client_.stream(get(http() + "/api/users/me"), handlers);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 404);
  // "nothing here" is 12 bytes long.
  EXPECT_EQ(whole->content_length, 12u);
  EXPECT_TRUE(whole->body);
  EXPECT_FALSE(whole->stopped);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(seen, "nothing here");
  EXPECT_FALSE(data_before_headers);
  // The phrase follows from the code alone: the reply said "Gone Fishing" and that has no effect.
  // A code without a phrase, such as 599, gives nullopt.
  EXPECT_EQ(net::reason_phrase(404), "Not Found");
  EXPECT_EQ(net::reason_phrase(599), std::nullopt);

  // Drops the first body, so that the last check speaks only of the second transfer.
  seen.clear();
  // Only on_response is replaced. The old on_data stays in place and would fill seen if any body
  // byte were handed over after the refusal.
  handlers.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return false; };
  steer(R"({"path":"/api/users/me","status":200,"body":"payload"})");
  auto stopped = client_.stream(get(http() + "/api/users/me"), handlers);
  // A stop by the receiver is not a failed call: the outer result holds a value with stopped set,
  // and only its body carries the error.
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->stopped);
  ASSERT_FALSE(stopped->body);
  EXPECT_EQ(stopped->body.error(), "transfer stopped by the receiver");
  EXPECT_EQ(seen, "");
}

TEST_F(HttpClientTest, StreamingFollowsRedirectsToHttpsOnly) {
  // Both callbacks may be left empty. Redirects are followed here within the limit of 3, whereas
  // send() returns the 302 itself.
  net::StreamHandlers handlers{.on_response = {}, .on_data = {}, .max_redirects = 3};
  // This local hides the fixture's https() for the rest of the test; http() can still be called.
  const std::string https = standin_->base_url_https();
  steer(R"({"path":"/api/signature/certificates","redirect":")" + https + R"(/api/users/me"})");
  auto followed = client_.stream(get(http() + "/api/signature/certificates"), handlers);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 401);
  EXPECT_EQ(followed->effective_url, https + "/api/users/me");

  // The target is the same loopback address that may be asked directly over plain http. As a
  // redirect target it is refused all the same, so a transfer that began on https cannot drop to
  // clear text.
  steer(R"({"path":"/api/signature/certificates","redirect":")" + http() + R"(/api/users/me"})");
  auto refused = client_.stream(get(https + "/api/signature/certificates"), handlers);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Unsupported protocol")) << refused.error();
}

}  // namespace
