/*
 * Tests how JSON is bound to structs through tables of fields, along two paths. parse_record reads
 * bytes, refuses repeated known keys and puts a line and column in its errors; bind takes a value
 * that is already parsed and has no positions. Both paths run over the same Outer schema and share
 * the Case type and the comparison, so their lists of cases can be read side by side. The last
 * tests call the leaf readers, the describing function and the depth limit directly.
 */
#include "json/binder.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A small record with one field of each presence, a nested record and a list of records.
struct Inner {
  std::string name;
  // Stays 0 when the key is absent, since a Defaulted field that is not in the input keeps its
  // initial value.
  std::uint32_t count = 0;
};

struct Outer {
  std::string id;                  // Required
  std::optional<std::string> note;  // Optional
  bool flag = false;               // Defaulted
  std::vector<Inner> inners;       // Defaulted
};

// The order of the entries matters: in the array form values are matched by position, so ["x",3]
// sets name and then count.
constexpr std::array<json::Field<Inner>, 2> kInnerFields{{
    {"name", json::Presence::Required, &json::field_reader<&Inner::name, json::read_string>},
    {"count", json::Presence::Defaulted, &json::field_reader<&Inner::count, json::read_u32>},
}};
// The label is part of the error texts, as in "expected struct Inner with 2 elements".
constexpr json::Schema<Inner> kInner{"struct Inner", kInnerFields};

// Fills a local record and hands it out only when all its fields were bound, so a caller does not
// see a half-filled one.
std::expected<Inner, json::BindError> read_inner(const json::Node& n) {
  Inner inner;
  if (auto r = json::bind_into(n, kInner, inner, false); !r) return std::unexpected(r.error());
  return inner;
}

// Has the same signature as the leaf readers, which lets the table below use a list of records
// like any other field. An error in one element becomes the error of the whole list.
std::expected<std::vector<Inner>, json::BindError> read_inners(const json::Node& n) {
  return json::read_list<Inner>(n, read_inner);
}

// The note is read with the plain string reader although the member is optional: its Presence is
// what lets null through, leaving the member empty. For the Defaulted flag null is an error, since
// a default covers just the missing key.
constexpr std::array<json::Field<Outer>, 4> kOuterFields{{
    {"id", json::Presence::Required, &json::field_reader<&Outer::id, json::read_string>},
    {"note", json::Presence::Optional, &json::field_reader<&Outer::note, json::read_string>},
    {"flag", json::Presence::Defaulted, &json::field_reader<&Outer::flag, json::read_bool>},
    {"inners", json::Presence::Defaulted, &json::field_reader<&Outer::inners, read_inners>},
}};
constexpr json::Schema<Outer> kOuter{"struct Outer", kOuterFields};

// What a successful case should give. Of the nested records only the number is compared, not their
// content.
struct Expected {
  std::string id;
  std::optional<std::string> note;
  bool flag;
  std::size_t inners;
};

void expect_record(const Outer& record, const Expected& expected) {
  EXPECT_EQ(record.id, expected.id);
  EXPECT_EQ(record.note, expected.note);
  EXPECT_EQ(record.flag, expected.flag);
  EXPECT_EQ(record.inners.size(), expected.inners);
}

struct Case {
  std::string input;
  std::string error;        // empty: success
  // Not looked at when an error is expected, so such cases leave it out.
  Expected value{};
};

// GoogleTest finds this by argument-dependent lookup and prints the JSON input for a parameter
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// Records read from bytes: strict rules, positions in every text.
class ParseRecordTest : public testing::TestWithParam<Case> {};

TEST_P(ParseRecordTest, Reads) {
  const auto& c = GetParam();
  auto record = json::parse_record(c.input, kOuter);
  if (!c.error.empty()) {
    ASSERT_FALSE(record.has_value()) << c.input;
    // parse_record returns its error as finished text with the position in it, so it is compared
    // directly.
    EXPECT_EQ(record.error(), c.error);
    return;
  }
  ASSERT_TRUE(record.has_value()) << record.error();
  expect_record(*record, c.value);
}

// The column is that of the last character read. In {"id":"a","id":"b"} the second key ends at
// column 14, where the duplicate is reported. A missing field shows only at the closing brace,
// which is column 10 in {"ID":"a"}. With trailing characters it is the first character too many.
// In the array form a missing Optional element is an error, so ["a"] fails while ["a","n"] passes.
INSTANTIATE_TEST_SUITE_P(
    FromBytes, ParseRecordTest,
    testing::Values(
        Case{R"({"id":"a"})", "", {"a", std::nullopt, false, 0}},
        Case{R"({"id":"a","note":null,"flag":true})", "", {"a", std::nullopt, true, 0}},
        Case{R"({"id":"a","note":"n"})", "", {"a", "n", false, 0}},
        // Unknown keys are skipped whatever they hold; keys are case-sensitive.
        Case{R"({"x":{"y":[1,{"z":null}]},"Id":5,"id":"a"})", "", {"a", std::nullopt, false, 0}},
        Case{R"({"ID":"a"})", "missing field `id` at line 1 column 10"},
        Case{"{\n\"note\":\"n\"\n}", "missing field `id` at line 3 column 1"},
        Case{R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        // A repeated unknown key is no fault.
        Case{R"({"id":"a","u":1,"u":2})", "", {"a", std::nullopt, false, 0}},
        // The first failing key in document order ends the reading.
        Case{R"({"flag":1,"id":"a","id":"b"})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        Case{R"({"id":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 21"},
        Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        Case{R"({"id":"a","note":7})", "invalid type: integer `7`, expected a string at line 1 column 18"},
        Case{R"({"id":"a","inners":[{"name":"x","count":-1}]})",
             "invalid value: integer `-1`, expected u32 at line 1 column 42"},
        Case{R"({"id":"a","inners":[{"name":"x"},{"count":2}]})", "missing field `name` at line 1 column 44"},
        Case{R"({"id":"a","inners":[{"name":"x","name":"y"}]})", "duplicate field `name` at line 1 column 38"},
        Case{R"({"id":"a","inners":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
        Case{R"({"id":"a","inners":[["x",3],{"name":"y"}]})", "", {"a", std::nullopt, false, 2}},
        // The array form: every field that has no default must be there, an Optional one as null.
        Case{R"(["a",null,true,[]])", "", {"a", std::nullopt, true, 0}},
        Case{R"(["a","n"])", "", {"a", "n", false, 0}},
        Case{R"(["a"])", "invalid length 1, expected struct Outer with 4 elements at line 1 column 5"},
        Case{R"([])", "invalid length 0, expected struct Outer with 4 elements at line 1 column 2"},
        Case{R"(["a",null,true,[],  5])", "trailing characters at line 1 column 21"},
        Case{R"({"id":"a","inners":[["x",1,2]]})", "trailing characters at line 1 column 28"},
        Case{R"({"id":"a","inners":[[]]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 22"},
        Case{R"("a")", "invalid type: string \"a\", expected struct Outer at line 1 column 3"},
        Case{R"(null)", "invalid type: null, expected struct Outer at line 1 column 4"},
        Case{R"({"id":"a"} {)", "trailing characters at line 1 column 12"}));

// Command options: an already parsed value without positions, keys unique and sorted.
class BindValueTest : public testing::TestWithParam<Case> {};

TEST_P(BindValueTest, Reads) {
  const auto& c = GetParam();
  // nlohmann::json keeps object entries in a sorted map, so the order of the input and any
  // repeated keys are gone before bind sees the value.
  auto record = json::bind(json::from_value(nlohmann::json::parse(c.input)), kOuter);
  if (!c.error.empty()) {
    ASSERT_FALSE(record.has_value()) << c.input;
    // The error is still a BindError here and has to be turned into text; it has no position to
    // add.
    EXPECT_EQ(json::to_text(record.error()), c.error);
    return;
  }
  ASSERT_TRUE(record.has_value()) << json::to_text(record.error());
  expect_record(*record, c.value);
}

// The array form differs from the one read from bytes. ["a"] is accepted, with the note left
// empty, and surplus elements are reported by the length of the array instead of as trailing
// characters. In the third case flag sorts before note, so its fault is the one named, though note
// comes first in the text.
INSTANTIATE_TEST_SUITE_P(
    FromValue, BindValueTest,
    testing::Values(
        Case{R"({"id":"a","note":null})", "", {"a", std::nullopt, false, 0}},
        Case{R"({"note":"n"})", "missing field `id`"},
        // Entries come sorted by key, so the key that sorts first is the one reported.
        Case{R"({"note":1,"flag":2,"id":"a"})", "invalid type: integer `2`, expected a boolean"},
        Case{R"({"id":"a","flag":3.0})", "invalid type: floating point `3.0`, expected a boolean"},
        Case{R"({"id":"a","flag":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        Case{R"({"id":"a","flag":[]})", "invalid type: sequence, expected a boolean"},
        // A shorter array leaves the fields that may be absent alone.
        Case{R"(["a"])", "", {"a", std::nullopt, false, 0}},
        Case{R"([])", "invalid length 0, expected struct Outer with 4 elements"},
        Case{R"(["a",null,false,[],1])", "invalid length 5, expected fewer elements in array"},
        Case{R"(["a",null,false,[["x",1,2]]])", "invalid length 3, expected fewer elements in array"},
        Case{R"(true)", "invalid type: boolean `true`, expected struct Outer"}));

TEST(Binder, LeafReadersCheckKindAndRange) {
  // One input and the error expected from each of the three readers. An empty text means that the
  // reader accepts the input.
  struct LeafCase {
    std::string input;
    std::string u32;
    std::string u64;
    std::string i64;
  };
  // The integers sit on the limits: 4294967295 is the largest u32, and 18446744073709551615 the
  // largest u64, which is too large for i64. An integer out of range is an "invalid value", while
  // another kind is an "invalid type". 3.0 belongs to the second group although it is a whole
  // number.
  const LeafCase cases[] = {
      {"4294967295", "", "", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "", ""},
      {"-1", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64", ""},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32", "",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"3.0", "invalid type: floating point `3.0`, expected u32", "invalid type: floating point `3.0`, expected u64",
       "invalid type: floating point `3.0`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected u32", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected i64"},
      {"\"7\"", "invalid type: string \"7\", expected u32", "invalid type: string \"7\", expected u64",
       "invalid type: string \"7\", expected i64"},
  };
  for (const auto& c : cases) {
    const auto node = json::from_value(nlohmann::json::parse(c.input));
    auto u32 = json::read_u32(node);
    auto u64 = json::read_u64(node);
    auto i64 = json::read_i64(node);
    // Only success or the error text is checked here, not the number that was read.
    EXPECT_EQ(u32 ? "" : json::to_text(u32.error()), c.u32) << c.input;
    EXPECT_EQ(u64 ? "" : json::to_text(u64.error()), c.u64) << c.input;
    EXPECT_EQ(i64 ? "" : json::to_text(i64.error()), c.i64) << c.input;
  }
}

TEST(Binder, DescribesFoundValues) {
  // Scalars are named with their value, arrays and objects only by kind. A string is escaped again
  // for the message, so a line break in it shows as \n and the text stays on one line. Negative
  // zero keeps its sign.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"-3", "integer `-3`"},
      {"7", "integer `7`"},
      {"1.5", "floating point `1.5`"},
      {"-0.0", "floating point `-0.0`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [input, text] : cases) {
    EXPECT_EQ(json::describe_unexpected(json::from_value(nlohmann::json::parse(input))), text) << input;
  }
}

TEST(Binder, OptionalStringAndStringList) {
  auto absent = json::read_optional_string(json::from_value(nullptr));
  // Null is a success that holds no string, hence the two checks: one for the reading, one for the
  // optional inside.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto list = json::read_string_list(json::from_value(nlohmann::json::parse(R"(["", "b", ""])")));
  ASSERT_TRUE(list.has_value());
  // Empty strings and repeated ones stay in the list, in their places.
  EXPECT_EQ(*list, (std::vector<std::string>{"", "b", ""}));
  auto bad = json::read_string_list(json::from_value(nlohmann::json::parse(R"(["a", 1])")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(json::to_text(bad.error()), "invalid type: integer `1`, expected a string");
  // Null does not count as an empty list, unlike the null accepted for an optional string above.
  auto null_list = json::read_string_list(json::from_value(nullptr));
  ASSERT_FALSE(null_list.has_value());
  EXPECT_EQ(json::to_text(null_list.error()), "invalid type: null, expected a sequence");
}

TEST(Binder, OneFieldRecordNamesOneElement) {
  struct One {
    std::string x;
  };
  // Static storage gives the table an address that is a constant expression, which a constexpr
  // schema referring to it must have.
  static constexpr std::array<json::Field<One>, 1> fields{{
      {"x", json::Presence::Required, &json::field_reader<&One::x, json::read_string>},
  }};
  constexpr json::Schema<One> schema{"struct One", fields};
  auto r = json::parse_record("[]", schema);
  ASSERT_FALSE(r.has_value());
  // With a single field the text says "element", where the larger records above say "elements".
  EXPECT_EQ(r.error(), "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

TEST(Binder, DeepValuesAreCutOffSafely) {
  nlohmann::json deep = nlohmann::json::array();
  // Each round wraps the value in one more array. Moving it keeps the cost of a round constant; a
  // copy would repeat all the levels made so far.
  for (int i = 0; i < 100000; ++i) deep = nlohmann::json::array({std::move(deep)});
  const auto node = json::from_value(deep);
  std::size_t depth = 0;
  // Goes down through the first item of each node until one has no items. The source is far
  // deeper, so stopping after 127 steps shows that from_value cuts the nesting there and returns
  // normally.
  for (const json::Node* n = &node; !n->items.empty(); n = &n->items.front()) ++depth;
  EXPECT_EQ(depth, 127u);
}

}  // namespace
