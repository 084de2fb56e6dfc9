/*
 * Feeds JSON texts to json::parse and checks either the exact error text with its position, or the
 * tree that comes back. Refusals sit in one parameterized table, so each row runs as its own test.
 * The remaining tests cover accepted input: the nesting limit from both sides, number kinds,
 * string decoding, member order with source positions, and white space. The cases share no state,
 * and a failed parse is told from a good one by the returned value itself, whose error is a plain
 * string.
 */
#include "json/reader.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// One refused input. The message is compared whole, so a change in wording, line or column fails
// the row.
struct ErrorCase {
  std::string input;
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter. PrintToString quotes the text and escapes control bytes, so an input such as "[\n"
// stays readable on one line of the test output.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class ReaderErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrorTest, RefusesWithTextAndPosition) {
  const auto& c = GetParam();
  auto node = json::parse(c.input);
  // Must come first and must be an ASSERT: error() may only be read when there is no value.
  ASSERT_FALSE(node.has_value()) << c.input;
  EXPECT_EQ(node.error(), c.message) << c.input;
}

// Builds depth arrays inside one another around nothing: nested(2) is "[[]]". Bracket number n
// stands at column n, so the column in a limit error is also the depth that was refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Messages, ReaderErrorTest,
    testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{"x", "expected value at line 1 column 1"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"{} x", "trailing characters at line 1 column 4"},
        ErrorCase{"1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"{}\n\n}", "trailing characters at line 3 column 1"},
        ErrorCase{nested(128), "recursion limit exceeded at line 1 column 128"},
        ErrorCase{"{\"a\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"nul1", "expected ident at line 1 column 4"},
        ErrorCase{"\"\\q\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"-x", "invalid number at line 1 column 2"},
        ErrorCase{"1.x", "invalid number at line 1 column 3"},
        ErrorCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"-1.5e309", "number out of range at line 1 column 8"},
        ErrorCase{"0.1e310", "number out of range at line 1 column 7"},
        ErrorCase{"[1e99999999999999999999]", "number out of range at line 1 column 23"},
        ErrorCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"\"\\u00", "EOF while parsing a string at line 1 column 5"},
        ErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        ErrorCase{"[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"[\n", "EOF while parsing a list at line 2 column 0"},
        ErrorCase{"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        ErrorCase{"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong
        ErrorCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 4"},      // surrogate
        ErrorCase{"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 5"},  // above U+10FFFF
        ErrorCase{"\"\xE2\x82\"", "invalid unicode code point at line 1 column 3"},          // cut short
        ErrorCase{"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"}));

TEST(Reader, AcceptsTheDeepestAllowedNesting) {
  // The default limit is inclusive: 127 levels pass here, while the error table has 128 refused.
  // Both must move together if the default changes.
  auto node = json::parse(nested(127));
  ASSERT_TRUE(node.has_value()) << node.error();
  EXPECT_EQ(node->kind, json::Kind::Array);
}

TEST(Reader, ANestingLimitOfItsOwnMovesTheBoundary) {
  struct Case {
    int limit;
    int depth;
    // Either "ok" or the full error text.
    std::string answer;
  };
  // The limit given is the deepest level still accepted, so limit 3 takes "[[[]]]" and refuses the
  // fourth bracket, at column 4. The 517 rows show that a caller may also raise the limit above
  // the default.
  const Case cases[] = {
      {517, 517, "ok"},
      {517, 518, "recursion limit exceeded at line 1 column 518"},
      {3, 3, "ok"},
      {3, 4, "recursion limit exceeded at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto node = json::parse(nested(c.depth), c.limit);
    // Folds success and failure into one string, so a single comparison covers both and error() is
    // read only on failure.
    EXPECT_EQ(node ? std::string("ok") : node.error(), c.answer) << c.limit << " " << c.depth;
  }
}

// Expected result for one number. Only the field that belongs to the kind may hold a value; the
// other two must stay zero, and the test checks all three.
struct NumberCase {
  std::string input;
  json::Kind kind;
  std::uint64_t unsigned_value;
  std::int64_t negative;
  double floating;
};

TEST(Reader, NumbersKeepTheirKind) {
  // Integers keep an exact kind as long as they fit: 2^64 - 1 is the last Unsigned and -2^63 the
  // last Negative, and one step further gives a Float. A fraction or exponent makes a Float even
  // for a whole value, as in 3.0 and 1E2. Too small a value becomes zero (100e-330 is 1e-328),
  // whereas too large a one is an error in the table above. The range is judged on the value, not
  // the exponent: 0.001e311 is 1e308 and fits.
  const NumberCase cases[] = {
      {"0", json::Kind::Unsigned, 0, 0, 0},
      {"18446744073709551615", json::Kind::Unsigned, 18446744073709551615ULL, 0, 0},
      {"18446744073709551616", json::Kind::Float, 0, 0, 18446744073709551616.0},
      {"-1", json::Kind::Negative, 0, -1, 0},
      {"-9223372036854775808", json::Kind::Negative, 0, INT64_MIN, 0},
      {"-9223372036854775809", json::Kind::Float, 0, 0, -9223372036854775809.0},
      {"3.0", json::Kind::Float, 0, 0, 3.0},
      {"1E2", json::Kind::Float, 0, 0, 100.0},
      {"-2.5e-3", json::Kind::Float, 0, 0, -0.0025},
      {"1e-400", json::Kind::Float, 0, 0, 0.0},
      {"100e-330", json::Kind::Float, 0, 0, 0.0},
      {"0.001e311", json::Kind::Float, 0, 0, 1e308},
      {"-0", json::Kind::Float, 0, 0, -0.0},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.input);
    ASSERT_TRUE(node.has_value()) << c.input << ": " << node.error();
    EXPECT_EQ(node->kind, c.kind) << c.input;
    EXPECT_EQ(node->unsigned_value, c.unsigned_value) << c.input;
    EXPECT_EQ(node->negative, c.negative) << c.input;
    // Exact comparison on purpose of the table: the parsed double must equal the one the compiler
    // makes from the literal, with no tolerance.
    EXPECT_EQ(node->floating, c.floating) << c.input;
  }
}

TEST(Reader, StringsDecodeEscapesAndKeepUtf8) {
  // Raw literals hand the backslashes to the parser untouched. The surrogate pair D83D DE00
  // combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8. The
  // expected NUL needs the count constructor, since a string built from the literal "\0" would end
  // before it and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e2d")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {"\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\"", ""},
  };
  for (const auto& [input, text] : cases) {
    auto node = json::parse(input);
    ASSERT_TRUE(node.has_value()) << input << ": " << node.error();
    ASSERT_EQ(node->kind, json::Kind::String);
    EXPECT_EQ(node->text, text) << input;
  }
}

TEST(Reader, TreeKeepsOrderRepeatedKeysAndPositions) {
  auto node = json::parse("{\"b\": [true, null],\n \"a\": 1, \"b\": \"x\"}  ");
  ASSERT_TRUE(node.has_value()) << node.error();
  ASSERT_EQ(node->kind, json::Kind::Object);
  // The repeated key "b" stays as a member of its own instead of replacing the first. ASSERT
  // guards the indexing below.
  ASSERT_EQ(node->members.size(), 3u);
  EXPECT_EQ(node->members[0].key, "b");
  EXPECT_EQ(node->members[1].key, "a");
  EXPECT_EQ(node->members[2].key, "b");
  // Key ends at its closing quotation mark; values end at their last byte.
  EXPECT_EQ(node->members[0].key_end.line, 1u);
  EXPECT_EQ(node->members[0].key_end.column, 4u);
  const auto& list = node->members[0].value;
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.start.column, 7u);
  EXPECT_EQ(list.end.column, 18u);
  EXPECT_EQ(list.items[0].kind, json::Kind::Bool);
  EXPECT_TRUE(list.items[0].boolean);
  EXPECT_EQ(list.items[0].start.column, 8u);
  EXPECT_EQ(list.items[0].end.column, 11u);
  EXPECT_EQ(list.items[1].kind, json::Kind::Null);
  EXPECT_EQ(node->members[1].key_end.line, 2u);
  EXPECT_EQ(node->members[1].key_end.column, 4u);
  EXPECT_EQ(node->members[2].value.text, "x");
  EXPECT_EQ(node->end.line, 2u);
  // The closing brace, not the blanks after it.
  EXPECT_EQ(node->end.column, 18u);
}

TEST(Reader, WhiteSpaceAroundTheValueIsAllowed) {
  // Covers space, tab, carriage return and line feed, before, after and inside a value, including
  // a number that is ended by a blank.
  for (const std::string input : {" \t\r\n{}\r\n", "[ ]", "{ }", "\n\"x\"\t", " 0 "}) {
    auto node = json::parse(input);
    EXPECT_TRUE(node.has_value()) << input << ": " << node.error();
  }
}

}  // namespace
