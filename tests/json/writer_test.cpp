#include "json/writer.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct WriteCase {
  json::Object value;
  std::string compact;
  std::string pretty;
};

TEST(Writer, CompactAndPrettyForms) {
  json::Object record = json::Object::object();
  record["zeta"] = 1;  // keys stay in insertion order, not sorted
  record["alpha"] = json::Object::array({true, nullptr, -2, 1.5});
  record["empty"] = json::Object::object();
  const WriteCase cases[] = {
      {record, R"({"zeta":1,"alpha":[true,null,-2,1.5],"empty":{}})",
       "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null,\n    -2,\n    1.5\n  ],\n  \"empty\": {}\n}"},
      {json::Object::array(), "[]", "[]"},
      {json::Object("text"), "\"text\"", "\"text\""},
      // Standard escaping; other control characters as \u00XX; "/" left alone.
      {json::Object("q\"b\\s/n\nt\tc\x01"), R"("q\"b\\s/n\nt\tc\u0001")", R"("q\"b\\s/n\nt\tc\u0001")"},
      // Non-ASCII stays UTF-8.
      {json::Object("\xE4\xB8\xAD\xF0\x9F\x98\x80"), "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      // Invalid UTF-8 becomes U+FFFD instead of failing.
      {json::Object("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_compact(c.value), c.compact);
    EXPECT_EQ(json::write_pretty(c.value), c.pretty);
  }
}

}  // namespace
