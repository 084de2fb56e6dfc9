/*
 * Table tests for turning raw path bytes into text that can be shown. One table covers the lossy
 * conversion together with the validity check, the other the quoted form, and a last test passes a
 * std::filesystem::path through path_text().
 */
#include "text/path_text.h"

#include <gtest/gtest.h>

namespace {

// One row: input bytes, expected text and whether the input is valid UTF-8. The label becomes part
// of the test's name, so it must be unique in its table and hold only letters, digits and
// underscores.
struct LossyCase {
  const char* label;
  std::string bytes;
  std::string text;
  bool valid;
};

class LossyUtf8 : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8, ReplacesEachMaximalInvalidPartOnce) {
  const auto& c = GetParam();
  EXPECT_EQ(text::lossy_utf8(c.bytes), c.text);
  EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string R = "\xEF\xBF\xBD";

// The number of R's shows where an invalid part ends. E6 96 is a proper start of a three-byte
// character, so it gives one R. E0 80 AF gives three: 80 may not follow E0, so each byte fails
// alone. In new rows, a hex escape swallows any hex digits after it, so the next letter must not
// be one of a to f.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyUtf8,
    testing::Values(LossyCase{"ascii", "dist/index.html", "dist/index.html", true},
                    LossyCase{"empty", "", "", true},
                    LossyCase{"chinese", "\xE6\x96\x87\xE4\xBB\xB6", "\xE6\x96\x87\xE4\xBB\xB6", true},
                    LossyCase{"four_byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
                    LossyCase{"lone_continuation", "a\x80z", "a" + R + "z", false},
                    LossyCase{"latin1_byte", "caf\xE9", "caf" + R, false},
                    LossyCase{"truncated_three_byte_is_one_part", "\xE6\x96z", R + "z", false},
                    LossyCase{"truncated_four_byte_at_end", "\xF0\x9F\x98", R, false},
                    LossyCase{"overlong_slash", "\xC0\xAF", R + R, false},
                    LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R, false},
                    LossyCase{"surrogate", "\xED\xA0\x80", R + R + R, false},
                    LossyCase{"above_max", "\xF4\x90\x80\x80", R + R + R + R, false},
                    LossyCase{"max_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
                    LossyCase{"ff_bytes", "\xFF\xFE", R + R, false}),
    [](const auto& row) { return std::string(row.param.label); });

struct QuotedCase {
  const char* label;
  std::string path;
  std::string quoted;
};

class QuotedPath : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedPath, EscapesWhatWouldBeAmbiguous) {
  EXPECT_EQ(text::quoted_path(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuotedPath,
    testing::Values(QuotedCase{"plain", "/tmp/a.txt", "\"/tmp/a.txt\""},
                    QuotedCase{"windows_separators_doubled", "C:\\web\\a.js", "\"C:\\\\web\\\\a.js\""},
                    QuotedCase{"quotation_mark", "say \"hi\"", "\"say \\\"hi\\\"\""},
                    QuotedCase{"single_quote_kept", "it's", "\"it's\""},
                    QuotedCase{"short_escapes", "a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
                    QuotedCase{"other_controls", "x\x1b\x7fy", "\"x\\u{1b}\\u{7f}y\""},
                    QuotedCase{"c1_control", "x\xC2\x85y", "\"x\\u{85}y\""},
                    QuotedCase{"non_ascii_kept", "\xE6\x96\x87.js", "\"\xE6\x96\x87.js\""},
                    QuotedCase{"invalid_bytes_shown_exactly", "a\xFF\xE6\x96", "\"a\\xFF\\xE6\\x96\""}),
    [](const auto& row) { return std::string(row.param.label); });

// Unlike the quoted form, this one loses the original byte: FF turns into U+FFFD.
TEST(PathText, ShowsInvalidPartsAsReplacement) {
  EXPECT_EQ(text::path_text(std::filesystem::path("out/\xFF.zemo")), "out/" + R + ".zemo");
}

}  // namespace
