// Reading a page call's arguments from the JSON text of the web view: a text that cannot be read
// is reported under the command's own name, naming the argument that holds it.
#include "shell/commands/page_message.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PageMessage, ParsesOrNamesTheArgumentThatCannotBeRead) {
  const std::string lone = "the text holds a lone surrogate, which has no UTF-8 form";
  struct Row {
    std::string text;
    std::string error;  // "" = parsed
  };
  const Row rows[] = {
      {R"({"path":"/a","contents":"\u00e9\ud83d\ude00"})", ""},
      {R"({"path":"/a","contents":"x\udc00y"})", "invalid args `contents` for command `fs|write-text-file`: " + lone},
      {R"({"path":"/a","contents":"x\ud800"})", "invalid args `contents` for command `fs|write-text-file`: " + lone},
      {R"({"a":1,"options":{"deep":["ok",{"x":"\udfff"}]},"b":2})",
       "invalid args `options` for command `fs|write-text-file`: " + lone},
      {R"({"a":"ok","b\udc00":1})", "invalid args for command `fs|write-text-file`: " + lone},
      {R"("\udc00")", "invalid args for command `fs|write-text-file`: " + lone},
      {R"(["ok","\udc00"])", "invalid args for command `fs|write-text-file`: " + lone},
      {R"({"a":)", "invalid args `a` for command `fs|write-text-file`: the value is not valid JSON"},
  };
  for (const Row& row : rows) {
    auto parsed = shell::parse_page_arguments("fs|write-text-file", row.text);
    EXPECT_EQ(parsed ? std::string() : parsed.error(), row.error) << row.text;
  }
  auto parsed = shell::parse_page_arguments("pack_web_to_zemo", R"({"sourceDir":"/s","options":{"x":[1]}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (nlohmann::json{{"sourceDir", "/s"}, {"options", {{"x", {1}}}}}));
  EXPECT_EQ(shell::oversized_message("pack_web_to_zemo", 67108865),
            "invalid args for command `pack_web_to_zemo`: the message is 67108865 bytes, more than the limit of 64 MiB");
}

}  // namespace
