#pragma once
// Test fixtures around one stand-in per test binary and script: started by the first suite that
// needs it, reset before every test, and left to end with the test process (the child notices
// within a second).
//
//   class Feed : public support::StandinFixture<support::kWebView2Script> {};
//   TEST_F(Feed, ...) { steer(R"({...})"); ... standin_->base_url_https() ... log("/path") ... }

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/standin.h"

namespace support {

inline constexpr char kStoreScript[] = "store.js";
inline constexpr char kWebView2Script[] = "webview2.js";

template <const char* Script>
class StandinFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (standin_ != nullptr) return;
    auto started = Standin::start(Script);
    ASSERT_TRUE(started) << started.error();
    standin_ = new Standin(std::move(*started));
  }
  void SetUp() override {
    ASSERT_NE(standin_, nullptr);
    const auto reset = standin_->reset();
    ASSERT_TRUE(reset) << reset.error();
  }
  // Steers the next matching request(s); see tests/standins/README.md.
  static void steer(const std::string& json) {
    auto r = standin_->scenario(json);
    ASSERT_TRUE(r) << r.error();
  }
  // The requests seen since the last reset (all, or those to one path).
  static nlohmann::json log(const std::string& path = {}) {
    auto entries = standin_->log(path);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : nlohmann::json::array();
  }
  static std::string https() { return standin_->base_url_https(); }
  static std::string http() { return standin_->base_url_http(); }

  static inline Standin* standin_ = nullptr;
};

// The store stand-in with the program's store, login and client settings pointed at it for the
// length of each test.
class StoreStandinTest : public StandinFixture<kStoreScript> {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    ::setenv("BRISOLET_API_URL", https().c_str(), 1);
    ::setenv("BRISOLET_OAUTH_URL", (https() + "/oauth/authorize").c_str(), 1);
    ::setenv("BRISOLET_CLIENT_ID", "brisolet-test", 1);
  }
  void TearDown() override {
    ::unsetenv("BRISOLET_API_URL");
    ::unsetenv("BRISOLET_OAUTH_URL");
    ::unsetenv("BRISOLET_CLIENT_ID");
  }

  static constexpr const char* kToken = kStandinAccessToken;
};

}  // namespace support
