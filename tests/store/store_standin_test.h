#pragma once
// One store stand-in per test binary, with the environment pointed at it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/standin.h"

namespace store_test {

class StandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (standin_ != nullptr) return;
    auto started = support::Standin::start("store.js");
    ASSERT_TRUE(started) << started.error();
    standin_ = new support::Standin(std::move(*started));
  }
  void SetUp() override {
    ASSERT_NE(standin_, nullptr);
    ASSERT_TRUE(standin_->reset());
    ::setenv("BRISOLET_API_URL", https().c_str(), 1);
    ::setenv("BRISOLET_OAUTH_URL", (https() + "/oauth/authorize").c_str(), 1);
    ::setenv("BRISOLET_CLIENT_ID", "brisolet-test", 1);
  }
  void TearDown() override {
    ::unsetenv("BRISOLET_API_URL");
    ::unsetenv("BRISOLET_OAUTH_URL");
    ::unsetenv("BRISOLET_CLIENT_ID");
  }
  static void steer(const std::string& json) {
    auto r = standin_->scenario(json);
    ASSERT_TRUE(r) << r.error();
  }
  static nlohmann::json log(const std::string& path = {}) {
    auto entries = standin_->log(path);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : nlohmann::json::array();
  }
  static std::string https() { return standin_->base_url_https(); }
  static std::string http() { return standin_->base_url_http(); }

  static constexpr const char* kToken = "standin-access-token";
  static inline support::Standin* standin_ = nullptr;
};

}  // namespace store_test
