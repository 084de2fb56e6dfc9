// The loopback stand-in fixture: start line, control API, and the three HTTPS origins as a plain
// libcurl client sees them with the test CA.
#include "support/standin.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/standin_fixture.h"

namespace {

// Outcome of one request. code tells how the transfer itself ended and status what the server
// answered, so the two can disagree: a reply cut short carries 200 together with an error code.
// status stays 0 when no response line came in.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

// libcurl may call this several times for one body, so each piece is appended. The return value
// has to equal the bytes offered; any other count makes libcurl abort the transfer with a write
// error.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

Fetched fetch(const std::string& url, const std::string& ca_file) {
  Fetched out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // Peer and host name checks stay at libcurl's defaults, which are on. The HTTPS rows below
  // depend on that to see refusals.
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out.body);
  // Zeroed so that out.error reads as an empty string when libcurl writes no text.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  out.code = curl_easy_perform(curl.get());
  out.error = error;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

class StandinTest : public support::StandinFixture<support::kStoreScript> {};

TEST_F(StandinTest, ScenarioSteersTheNextRequestAndTheLogRecordsIt) {
  ASSERT_TRUE(standin_->scenario(R"({"path":"/api/users/me","status":503,"body":"down"})"));
  const auto steered = fetch(standin_->base_url_http() + "/api/users/me", standin_->ca_file());
  // An HTTP error such as 503 still counts as a finished transfer, because CURLOPT_FAILONERROR is
  // not set.
  ASSERT_EQ(steered.code, CURLE_OK);
  EXPECT_EQ(steered.status, 503);
  EXPECT_EQ(steered.body, "down");
  // Once only: the next request gets the stand-in's own answer (no token: 401).
  EXPECT_EQ(fetch(standin_->base_url_http() + "/api/users/me", standin_->ca_file()).status, 401);

  const auto log = standin_->log("/api/users/me");
  ASSERT_TRUE(log) << log.error();
  // Entries are in request order: index 0 is the steered fetch, index 1 the one that got the
  // ordinary 401. Stopping here on another size keeps the indexing below within bounds.
  ASSERT_EQ(log->size(), 2U);
  EXPECT_EQ((*log)[0]["method"], "GET");
  EXPECT_EQ((*log)[0]["hasAuthorization"], false);
  EXPECT_TRUE((*log)[1]["scenario"].is_null());
}

TEST_F(StandinTest, HttpsOriginsAsAClientTrustingTheTestCaSeesThem) {
  struct Row {
    const char* name;
    std::string url;
    CURLcode expected;
  };
  // Both refused rows end in the same libcurl code for different reasons: one certificate has no
  // chain to the test CA, the other does not match the host asked for. Only the code is compared,
  // since the HTTP answer plays no part here.
  const Row rows[] = {
      {"issued by the test CA for 127.0.0.1", standin_->base_url_https(), CURLE_OK},
      {"self-signed", standin_->base_url_https_self_signed(), CURLE_PEER_FAILED_VERIFICATION},
      {"issued for another name", standin_->base_url_https_wrong_name(), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& row : rows) {
    const auto got = fetch(row.url + "/api/users/me", standin_->ca_file());
    EXPECT_EQ(got.code, row.expected) << row.name << ": " << curl_easy_strerror(got.code);
  }
}

// "end" closes cleanly under the announced length; "destroy" resets the connection once the kept
// bytes are out, over TLS as over plain TCP.
TEST_F(StandinTest, ATruncatedReplyEndsCleanlyOrWithAReset) {
  struct Row {
    const char* mode;
    std::string base;
    CURLcode expected;
    const char* error;  // what libcurl's error text holds
  };
  const Row rows[] = {
      {"end", standin_->base_url_http(), CURLE_PARTIAL_FILE, "transfer closed with 12 bytes remaining"},
      {"end", standin_->base_url_https(), CURLE_PARTIAL_FILE, "transfer closed with 12 bytes remaining"},
      {"destroy", standin_->base_url_http(), CURLE_RECV_ERROR, "Connection reset by peer"},
      {"destroy", standin_->base_url_https(), CURLE_RECV_ERROR, "Connection reset by peer"},
  };
  for (const auto& row : rows) {
    // The parentheses matter: they build a std::string first, whereas row.mode + " over " would
    // try to add two character pointers.
    SCOPED_TRACE(row.mode + (" over " + row.base));
    // Set again for each row, as a scenario without "times" serves one request. The body has 16
    // characters and truncate keeps 4, so 16 - 4 gives the 12 missing bytes named in the expected
    // text.
    ASSERT_TRUE(standin_->scenario(R"({"path":"/api/users/me","status":200,"body":"0123456789abcdef","truncate":4,"truncateMode":")" +
                                   std::string(row.mode) + R"("})"));
    const auto got = fetch(row.base + "/api/users/me", standin_->ca_file());
    EXPECT_EQ(got.code, row.expected) << curl_easy_strerror(got.code) << ": " << got.error;
    EXPECT_NE(got.error.find(row.error), std::string::npos) << got.error;
    // The status line and the four kept bytes arrive before the connection ends, so both are
    // readable although the transfer failed.
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "0123");
  }
}

TEST_F(StandinTest, ResetForgetsSteeringAndLog) {
  // Without "times":"always" the steering would last for one request. This form would still answer
  // 500 after the reset if it were not forgotten, so the 401 below proves the reset.
  ASSERT_TRUE(standin_->scenario(R"({"path":"/api/users/me","status":500,"times":"always"})"));
  ASSERT_TRUE(standin_->reset());
  EXPECT_EQ(fetch(standin_->base_url_http() + "/api/users/me", standin_->ca_file()).status, 401);
  const auto log = standin_->log();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 1U);
}

}  // namespace
