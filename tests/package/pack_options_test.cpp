/*
 * Feeds JSON texts to the readers of the pack options and compares the record they give, or the
 * exact error text, with a row of a table. Each text is parsed by nlohmann::json and converted by
 * json::from_value before a reader sees it, so even the rows that must be refused have to be
 * well-formed JSON. The first table covers the plain options, given by key or by array position;
 * the second covers the wider record that adds a version and a build id. The readers ending in
 * _arg accept null as well, which succeeds with an empty optional.
 */
#include "package/pack_options.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The label also becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores. When `error` is set, `options` is not looked at and its rows
// leave it as {}.
struct OptionsCase {
  const char* label;
  const char* json;
  // Expected record, or the error text when `error` is set.
  package::PackOptions options;
  const char* error = nullptr;
};

class PackOptionsRead : public testing::TestWithParam<OptionsCase> {};

TEST_P(PackOptionsRead, ReadsByKeyOrPosition) {
  const auto& c = GetParam();
  const auto node = json::from_value(nlohmann::json::parse(c.json));
  auto read = package::read_pack_options(node);
  if (c.error != nullptr) {
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(json::to_text(read.error()), c.error);
    return;
  }
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // read that succeeded.
  ASSERT_TRUE(read) << c.json << ": " << json::to_text(read.error());
  EXPECT_EQ(read->include_hidden, c.options.include_hidden);
  EXPECT_EQ(read->follow_symlinks, c.options.follow_symlinks);
  EXPECT_EQ(read->sort_by_path, c.options.sort_by_path);
  // Patterns must come through unchanged and in order: the all_set row keeps the blanks around " x
  // " and the empty text as a pattern of its own.
  EXPECT_EQ(read->unpack_patterns, c.options.unpack_patterns);
}

// Array elements fill the fields in the order includeHidden, followSymlinks, sortByPath,
// unpackPatterns. So [true,false,true] sets the first and third and leaves the patterns empty,
// while a fifth element is refused although the first four are valid.
INSTANTIATE_TEST_SUITE_P(
    Table, PackOptionsRead,
    testing::Values(
        OptionsCase{"empty_object", "{}", {}},
        OptionsCase{"all_set", R"({"includeHidden":true,"followSymlinks":true,"sortByPath":true,"unpackPatterns":["*.dll"," x ",""]})",
                    {true, true, true, {"*.dll", " x ", ""}}},
        OptionsCase{"wrong_case_key_ignored", R"({"IncludeHidden":true})", {}},
        OptionsCase{"unknown_key_ignored_whatever_its_value", R"({"extra":[1,{"a":null}],"sortByPath":true})",
                    {false, false, true, {}}},
        OptionsCase{"null_boolean_refused", R"({"includeHidden":null})", {}, "invalid type: null, expected a boolean"},
        OptionsCase{"number_boolean_refused", R"({"followSymlinks":1})", {},
                    "invalid type: integer `1`, expected a boolean"},
        OptionsCase{"text_boolean_refused", R"({"sortByPath":"true"})", {},
                    "invalid type: string \"true\", expected a boolean"},
        OptionsCase{"null_patterns_refused", R"({"unpackPatterns":null})", {}, "invalid type: null, expected a sequence"},
        OptionsCase{"empty_patterns", R"({"unpackPatterns":[]})", {}},
        OptionsCase{"pattern_not_text", R"({"unpackPatterns":["a",2]})", {},
                    "invalid type: integer `2`, expected a string"},
        // Keys arrive sorted, so of two bad values the one whose key sorts first is reported.
        OptionsCase{"first_bad_key_in_sorted_order", R"({"sortByPath":1,"followSymlinks":"x"})", {},
                    "invalid type: string \"x\", expected a boolean"},
        OptionsCase{"array_of_three", "[true,false,true]", {true, false, true, {}}},
        OptionsCase{"array_of_four", R"([false,true,false,["bin/*"]])", {false, true, false, {"bin/*"}}},
        OptionsCase{"empty_array", "[]", {}},
        OptionsCase{"array_of_five_too_long", R"([false,false,false,[],"1.0"])", {},
                    "invalid length 5, expected fewer elements in array"},
        OptionsCase{"array_element_checked", "[1]", {}, "invalid type: integer `1`, expected a boolean"},
        OptionsCase{"text_is_not_a_record", R"("x")", {}, "invalid type: string \"x\", expected struct PackOptions"},
        OptionsCase{"boolean_is_not_a_record", "true", {},
                    "invalid type: boolean `true`, expected struct PackOptions"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(PackOptionsArg, NullMeansNoOptions) {
  auto read = package::read_pack_options_arg(json::from_value(nullptr));
  ASSERT_TRUE(read);
  // The outer layer tells that the read succeeded, the inner one whether options were given at
  // all.
  EXPECT_FALSE(read->has_value());
  auto given = package::read_pack_options_arg(json::from_value(nlohmann::json::parse(R"({"sortByPath":true})")));
  ASSERT_TRUE(given && given->has_value());
  EXPECT_TRUE((*given)->sort_by_path);
}

struct SignOptionsCase {
  const char* label;
  const char* json;
  std::optional<std::string> version;
  std::optional<std::string> build_id;
  bool include_hidden = false;
  const char* error = nullptr;
};

TEST(PackAndSignOptions, AddsTheTwoOptionalTexts) {
  // In array form the version is the fifth element and the build id the sixth: in
  // [false,false,false,[],null,"x"] the null leaves the version absent and "x" becomes the build
  // id. In the refused rows the values before the message are only fillers.
  const SignOptionsCase cases[] = {
      {"absent", "{}", std::nullopt, std::nullopt},
      {"null_is_absent", R"({"version":null,"buildId":null})", std::nullopt, std::nullopt},
      {"both", R"({"version":"1.2.0","buildId":"b7","includeHidden":true})", "1.2.0", "b7", true},
      {"five_elements_valid_here", R"([true,false,false,[],"2.0"])", "2.0", std::nullopt, true},
      {"six_elements", R"([false,false,false,[],null,"x"])", std::nullopt, "x"},
      {"seven_too_long", R"([false,false,false,[],null,null,1])", {}, {}, false,
       "invalid length 7, expected fewer elements in array"},
      {"version_number", R"({"version":3})", {}, {}, false, "invalid type: integer `3`, expected a string"},
      {"not_a_record", "[[]]", {}, {}, false, "invalid type: sequence, expected a boolean"},
      {"number_record", "1.5", {}, {}, false, "invalid type: floating point `1.5`, expected struct PackAndSignOptions"},
  };
  for (const auto& c : cases) {
    auto read = package::read_pack_and_sign_options(json::from_value(nlohmann::json::parse(c.json)));
    if (c.error != nullptr) {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(json::to_text(read.error()), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(read) << c.label << ": " << json::to_text(read.error());
    EXPECT_EQ(read->version, c.version) << c.label;
    EXPECT_EQ(read->build_id, c.build_id) << c.label;
    EXPECT_EQ(read->pack.include_hidden, c.include_hidden) << c.label;
  }
  auto none = package::read_pack_and_sign_options_arg(json::from_value(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

}  // namespace
