/*
 * Pins how JSON text becomes NsisOptions: what is accepted, what is refused and with which exact
 * words. Each test sends literal JSON through one helper, which parses it and passes the value on
 * to read_nsis_options. The result holds either the options or an error text, so the tests settle
 * which one it is before they look inside.
 */
#include "installer/nsis_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace installer {
namespace {

// The text must be well-formed JSON: nlohmann's parse throws on a syntax error, so such a case
// would end in an exception and not in an error string to compare.
std::expected<NsisOptions, std::string> read(std::string_view text) {
  return read_nsis_options(json::from_value(nlohmann::json::parse(text)));
}

// nlohmann::json keeps object keys in a sorted map, so the order in the input text is already lost
// when the reader sees the object.
TEST(NsisOptionsReader, RefusesWithTheReadersTextAndTheFirstKeyInByteOrder) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The limits sit at the edge of u32: 4294967296 is 2^32, one too many. A negative or too large
  // integer is an invalid value, while 3.0 is an invalid type although it is whole. A key set to
  // null is refused, unlike an absent key. In the last case the first sixteen elements have
  // acceptable types, so the seventeenth fails by count alone and its null is not reported.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct NsisOptions"},
      {"null", "invalid type: null, expected struct NsisOptions"},
      {R"({"compressionLevel": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"compressionLevel": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"compressionLevel": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"languages": null})", "invalid type: null, expected a sequence"},
      {R"({"appName": null})", "invalid type: null, expected a string"},
      // appName sorts before languages, so its failure is the one reported.
      {R"({"languages": null, "appName": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"createDesktopShortcut": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"createStartMenuShortcut": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"fileAssociations": [["a", "b", "c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"fileAssociations": [{"ext": null}]})", "invalid type: null, expected a string"},
      {R"({"fileAssociations": {}})", "invalid type: map, expected a sequence"},
      {R"({"webview2": null})", "invalid type: null, expected struct NsisWebView2Options"},
      {R"({"webview2": {"minVersion": false}})", "invalid type: boolean `false`, expected a string"},
      {R"({"excludeFiles": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"(["","","","","","","","","",[],false,false,[],0,{},[],null])", "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read(c.input);
    // The ASSERT leaves the test when a case is accepted, since error() may not be called on an
    // expected that holds a value.
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(NsisOptionsReader, AnEmptyObjectGivesAllDefaults) {
  auto r = read("{}");
  // The text after << is evaluated on failure alone, so error() is not touched when the read
  // succeeded.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->app_dir, "");
  EXPECT_EQ(r->install_scope, "");
  EXPECT_TRUE(r->languages.empty());
  EXPECT_FALSE(r->create_desktop_shortcut);
  // 0 stands for "not given"; the script renderer gives it the same compressor lines as level 5.
  EXPECT_EQ(r->compression_level, 0u);
  EXPECT_EQ(r->webview2.mode, "");
  EXPECT_TRUE(r->file_associations.empty());
}

TEST(NsisOptionsReader, ReadsObjectsArraysAndSkipsUnknownKeys) {
  // 4294967295 is the largest u32 and must pass. Blanks around the name, repeated languages and
  // the dots of "..txt" come through unchanged; the dots are dropped later, when the script is
  // rendered.
  auto r = read(R"({"appName": " Demo ", "versionMode": {"x": null}, "createStartMenuShortcut": true,
                    "languages": ["SimpChinese", "English", "English"], "compressionLevel": 4294967295,
                    "webview2": {}, "fileAssociations": [["..txt", "Text"], ["md"], {"description": "D"}]})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->app_name, " Demo ");
  EXPECT_TRUE(r->create_start_menu_shortcut);
  EXPECT_EQ(r->languages, (std::vector<std::string>{"SimpChinese", "English", "English"}));
  EXPECT_EQ(r->compression_level, 4294967295u);
  EXPECT_EQ(r->webview2.mode, "");
  ASSERT_EQ(r->file_associations.size(), 3u);
  EXPECT_EQ(r->file_associations[0].ext, "..txt");
  EXPECT_EQ(r->file_associations[0].description, "Text");
  // The one-element array ["md"] fills ext and leaves description at its default.
  EXPECT_EQ(r->file_associations[1].description, "");
  EXPECT_EQ(r->file_associations[2].description, "D");

  // A top-level array fills the fields by position, so their order is part of the accepted format;
  // elements left off the end keep their defaults.
  auto positional = read(R"(["/app", "main.exe", "Demo"])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->app_dir, "/app");
  EXPECT_EQ(positional->main_exe, "main.exe");
  EXPECT_EQ(positional->app_name, "Demo");
  EXPECT_EQ(positional->app_version, "");
}

}  // namespace
}  // namespace installer
