// The link test, which every other reading of a launch's links goes through.
#include "shell/app/deep_link_rule.h"

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(LinkTest, FacilityRuleTable) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"brisolet://login?code=1&state=2", "brisolet://login?code=1&state=2"},
      {"\"brisolet://login?code=1\"", "brisolet://login?code=1"},
      {"\"\"\"brisolet://x\"\"", "brisolet://x"},
      {"\"brisolet://x", "brisolet://x"},
      {"brisolet://", "brisolet://"},
      {"\"brisolet://\"", "brisolet://"},
      {"\"\"\"\"", std::nullopt},
      {"", std::nullopt},
      {"Brisolet://login", std::nullopt},
      {"BRISOLET://login", std::nullopt},
      {"brisolet:/login", std::nullopt},
      {"brisolet:", std::nullopt},
      {"brisolet:/", std::nullopt},
      {" brisolet://x", std::nullopt},
      {"x brisolet://x", std::nullopt},
      {"'brisolet://x'", std::nullopt},
      {"brisolet://a\"b", "brisolet://a\"b"},
      {"brisolet://\xff\xfe", std::nullopt},      // not UTF-8: never a link
      {"brisolet://caf\xc3\xa9", "brisolet://caf\xc3\xa9"},
      {"brisolet://a\0b"s, "brisolet://a\0b"s},  // NUL is valid UTF-8; the text keeps its length
      {"/usr/bin/brisolet", std::nullopt},
  };
  for (const auto& [argument, expected] : rows) EXPECT_EQ(shell::link_text(argument), expected) << argument;
}

}  // namespace
