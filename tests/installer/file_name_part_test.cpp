#include "installer/file_name_part.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(FileNamePart, CleansByUnicodeCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"Demo/App", "Demo_App"},
      {"1.0.0.", "1.0.0"},
      {"...", "app"},
      {"", "app"},
      {". .", " "},  // the full stops go after the blanks were trimmed
      {"\tName", "_Name"},
      {"a\"*:<>?\\|b", "a________b"},
      {"x\x7f\xc2\x85y", "x__y"},      // DEL and the C1 control U+0085 are replaced, not trimmed
      {"\xe3\x80\x80应用\xe3\x80\x80", "应用"},  // U+3000 is white space
      {"\xc2\xa0 v2 \xe2\x80\xa8", "v2"},
      {"a\xffz", "a\xef\xbf\xbdz"},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(sanitize_file_name_part(input), expected) << input;
}

}  // namespace
}  // namespace installer
