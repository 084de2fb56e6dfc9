// Reading a page call's arguments from the JSON text of the web view: a text that cannot be read
// is reported under the command's own name, naming the argument that holds it.
#include "shell/commands/page_message.h"

#include <string>

#include <fmt/format.h>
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
      // A raw NUL byte is no end of the text: what follows it is read too, and a NUL is no JSON.
      {std::string("{\"theme\":\"dark\"}\0 junk", 22), "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      {std::string("{\"theme\":\"dark\"}\0", 17), "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      {std::string("{\"a\":1\0,\"b\":2}", 14), "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      {std::string("{\"a\":\"x\0y\"}", 11), "invalid args `a` for command `fs|write-text-file`: the value is not valid JSON"},
      {R"({"a":"x\u0000y"})", ""},
      // Out of a double's range: the parser throws out_of_range, which must not end the program.
      {R"({"path":1e999999})", "invalid args `path` for command `fs|write-text-file`: the value is not valid JSON"},
      {R"([-1e400])", "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      // Nesting stops where the project's reader stops: 127 levels are read, the 128th is refused.
      {std::string(127, '[') + std::string(127, ']'), ""},
      {std::string(128, '[') + std::string(128, ']'), "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      {R"({"a":1,"options":)" + std::string(126, '[') + std::string(126, ']') + "}", ""},
      {R"({"a":1,"options":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "invalid args `options` for command `fs|write-text-file`: the value is not valid JSON"},
      // The whole nesting the size limit lets through is refused at the 128th level.
      {std::string(32 << 20, '[') + std::string(32 << 20, ']'),
       "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
  };
  for (const Row& row : rows) {
    auto parsed = shell::parse_page_arguments("fs|write-text-file", row.text);
    EXPECT_EQ(parsed ? std::string() : parsed.error(), row.error) << row.text.substr(0, 200);
  }
  auto parsed = shell::parse_page_arguments("pack_web_to_zemo", R"({"sourceDir":"/s","options":{"x":[1]}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (nlohmann::json{{"sourceDir", "/s"}, {"options", {{"x", {1}}}}}));
  EXPECT_EQ(shell::oversized_message("pack_web_to_zemo", 67108865),
            "invalid args for command `pack_web_to_zemo`: the message is 67108865 bytes, more than the limit of 64 MiB");
  EXPECT_EQ(shell::oversized_message("pack_web_to_zemo", 104857600, shell::MessageUnit::characters),
            "invalid args for command `pack_web_to_zemo`: the message is 104857600 characters, more than the limit of "
            "64 MiB");
}

// The page's text as the web view converts it, with the length the page counted: a text that came
// out shorter stopped at a lone surrogate; then the limit; then the reading above.
TEST(PageMessage, ReadsTheConvertedTextAgainstThePagesLength) {
  const std::string command = "fs|write-text-file";
  const std::string lone = "invalid args for command `fs|write-text-file`: the text holds a lone surrogate, which has no "
                           "UTF-8 form";
  struct Row {
    std::string text;
    std::size_t units;
    std::string error;  // "" = read
  };
  const Row rows[] = {
      {R"({"a":"é😀"})", 11, ""},  // é is one unit, 😀 two
      {R"({"a":"é😀"})", 12, lone},
      {R"({"a":"x)", 10, lone},  // {"a":"x then a lone surrogate and "} the conversion lost
      // A raw NUL is kept, and JSON wants it escaped.
      {std::string("{\"a\":\"\0\"}", 9), 9,
       "invalid args `a` for command `fs|write-text-file`: the value is not valid JSON"},
      {"", 0, "invalid args for command `fs|write-text-file`: the value is not valid JSON"},
      // Escapes the page's JSON writer made count as the characters they are in its text.
      {R"({"a":"x\udc00"})", 15, "invalid args `a` for command `fs|write-text-file`: the text holds a lone surrogate, "
                                 "which has no UTF-8 form"},
  };
  for (const Row& row : rows) {
    auto read = shell::read_page_arguments(command, row.text, row.units);
    EXPECT_EQ(read ? std::string() : read.error(), row.error) << row.text;
  }
  EXPECT_EQ(shell::utf16_length("a配😀"), 4u);
}

// The limit counts the bytes of the text, not its characters: 配 is three bytes of UTF-8.
TEST(PageMessage, TheLimitCountsTheTextsBytes) {
  const std::size_t count = shell::kPageMessageLimit / 3 + 1;
  std::string text = R"({"a":")";
  text.reserve(3 * count + 8);
  for (std::size_t i = 0; i < count; ++i) text += "配";
  text += R"("})";
  auto refused = shell::read_page_arguments("c", text, count + 8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("invalid args for command `c`: the message is {} bytes, more than the limit of "
                                         "64 MiB", 3 * count + 8));
}

}  // namespace
