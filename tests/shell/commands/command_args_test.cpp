/*
 * Checks how command arguments are decoded from a JSON payload, down to the exact failure texts.
 * Table rows pair a payload and a key with the expected outcome, and small helpers build the long
 * failure texts so that rows name only what varies. Single strings, booleans and records come
 * first, each in the forms the decoder offers. The last part walks a whole argument table with
 * readers that log their key, which shows what was read as well as what was answered.
 */
#include "shell/commands/command_args.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// Appears only inside failure texts here; no command of this name is run.
constexpr std::string_view kCommand = "pack_web_to_zemo";

// One string holds each kind of outcome. A decoded text is written as JSON and keeps its quotes,
// so the value "absent" could not be confused with the bare word for a missing one.
struct ArgCase {
  std::string payload;  // JSON text; "<bytes>" stands for a raw byte body
  std::string key;
  std::string answer;   // the value as JSON, "absent", or the failure text
};

// GoogleTest finds this by argument lookup and uses it to describe a parameter in its output, so
// it must stay in the same namespace as ArgCase.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.payload << " / " << c.key; }

// JSON text has no notation for raw bytes, so the marker is turned into a binary value in code.
nlohmann::json payload_of(const std::string& text) {
  if (text == "<bytes>") return nlohmann::json::binary({1, 2, 3});
  return nlohmann::json::parse(text);
}

// For sourceDir this gives "invalid args `sourceDir` for command `pack_web_to_zemo`: command
// pack_web_to_zemo missing required key sourceDir". The key and the command each appear twice.
std::string missing(std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, kCommand, kCommand,
                     key);
}

// A byte body has no keys to look up, so it is a failure of its own kind. Optional arguments fail
// with it too and are not treated as absent.
std::string bytes(std::string_view key) {
  return fmt::format(
      "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a bytes payload",
      key, kCommand, kCommand, key);
}

// The detail is the value reader's own message; only the part before it is common to the failures.
std::string wrong(std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, kCommand, detail);
}

class RequiredStringTest : public testing::TestWithParam<ArgCase> {};

TEST_P(RequiredStringTest, Decodes) {
  const auto& c = GetParam();
  const auto payload = payload_of(c.payload);
  auto value = shell::required_string({kCommand, payload}, c.key);
  // Writing the value back as JSON makes an empty text show as two quotes, distinct from an empty
  // failure.
  EXPECT_EQ(value ? nlohmann::json(*value).dump() : value.error(), c.answer);
}

// Keys match by exact case, and an empty text is a valid value. A payload that is an array or null
// counts as an object without the key, so it gives the missing key text, not a type error.
INSTANTIATE_TEST_SUITE_P(
    Args, RequiredStringTest,
    testing::Values(ArgCase{R"({"sourceDir":"/a"})", "sourceDir", R"("/a")"},
                    ArgCase{R"({"sourceDir":""})", "sourceDir", R"("")"},
                    ArgCase{R"({})", "sourceDir", missing("sourceDir")},
                    ArgCase{R"({"SourceDir":"/a"})", "sourceDir", missing("sourceDir")},
                    ArgCase{R"([1])", "sourceDir", missing("sourceDir")},
                    ArgCase{R"(null)", "sourceDir", missing("sourceDir")},
                    ArgCase{"<bytes>", "sourceDir", bytes("sourceDir")},
                    // A null required text is a wrong type, not a missing key.
                    ArgCase{R"({"sourceDir":null})", "sourceDir",
                            wrong("sourceDir", "invalid type: null, expected a string")},
                    ArgCase{R"({"sourceDir":5})", "sourceDir",
                            wrong("sourceDir", "invalid type: integer `5`, expected a string")}));

class OptionalArgTest : public testing::TestWithParam<ArgCase> {};

TEST_P(OptionalArgTest, DecodesText) {
  const auto& c = GetParam();
  const auto payload = payload_of(c.payload);
  auto value = shell::optional_string({kCommand, payload}, c.key);
  // The result has two layers: the outer one tells failure from success, the inner one a value
  // from an absent key. The outer must be tested first, because reading the inner one of a failure
  // is not allowed.
  std::string got = !value ? value.error() : (*value ? nlohmann::json(**value).dump() : "absent");
  EXPECT_EQ(got, c.answer);
}

// A null and a missing key both come out as absent, while an empty text stays a value. A value of
// another type is still a failure: optional does not mean lenient.
INSTANTIATE_TEST_SUITE_P(
    Args, OptionalArgTest,
    testing::Values(ArgCase{R"({"accessToken":"t"})", "accessToken", R"("t")"},
                    ArgCase{R"({"accessToken":""})", "accessToken", R"("")"},
                    ArgCase{R"({"accessToken":null})", "accessToken", "absent"},
                    ArgCase{R"({})", "accessToken", "absent"},
                    ArgCase{R"([])", "accessToken", "absent"},
                    ArgCase{"<bytes>", "accessToken", bytes("accessToken")},
                    ArgCase{R"({"accessToken":true})", "accessToken",
                            wrong("accessToken", "invalid type: boolean `true`, expected a string")}));

TEST(CommandArgs, OptionalBool) {
  // The number 1 is refused and not converted to true.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"flag":true})", "true"},
      {R"({"flag":null})", "absent"},
      {R"({})", "absent"},
      {R"({"flag":1})", wrong("flag", "invalid type: integer `1`, expected a boolean")},
  };
  for (const auto& [text, answer] : cases) {
    const auto payload = nlohmann::json::parse(text);
    auto value = shell::optional_bool({kCommand, payload}, "flag");
    std::string got = !value ? value.error() : (*value ? (**value ? "true" : "false") : "absent");
    EXPECT_EQ(got, answer) << text;
  }
}

// These initial values are what the answer shows for a field the payload leaves out, so an empty
// object gives hidden=0 level=0.
struct Options {
  bool hidden = false;
  std::uint32_t level = 0;
};

// The order of the fields matters as well as their names: a record may also arrive as an array and
// is then filled by position, so [true] sets hidden and leaves level at 0.
constexpr std::array<json::Field<Options>, 2> kFields{{
    {"hidden", json::Presence::Defaulted, &json::field_reader<&Options::hidden, json::read_bool>},
    {"level", json::Presence::Defaulted, &json::field_reader<&Options::level, json::read_u32>},
}};
// This name is what the failure texts quote after "expected".
constexpr json::Schema<Options> kSchema{"struct Options", kFields};

TEST(CommandArgs, RecordArguments) {
  struct RecordCase {
    std::string payload;
    std::string optional;  // "absent", "hidden=<b> level=<n>", or the failure
    std::string required;
  };
  // The two columns differ only for a null and for a missing key. Unknown keys inside the record
  // are ignored. A bad field is reported under the outer key, so a level of -1 gives a failure for
  // options that does not mention level.
  const RecordCase cases[] = {
      {R"({"options":{}})", "hidden=0 level=0", "hidden=0 level=0"},
      {R"({"options":{"level":3,"other":null}})", "hidden=0 level=3", "hidden=0 level=3"},
      {R"({"options":[true]})", "hidden=1 level=0", "hidden=1 level=0"},
      {R"({"options":null})", "absent", wrong("options", "invalid type: null, expected struct Options")},
      {R"({})", "absent", missing("options")},
      {"<bytes>", bytes("options"), bytes("options")},
      {R"({"options":7})", wrong("options", "invalid type: integer `7`, expected struct Options"),
       wrong("options", "invalid type: integer `7`, expected struct Options")},
      {R"({"options":{"level":-1}})", wrong("options", "invalid value: integer `-1`, expected u32"),
       wrong("options", "invalid value: integer `-1`, expected u32")},
  };
  auto show = [](const Options& o) { return fmt::format("hidden={:d} level={}", o.hidden, o.level); };
  for (const auto& c : cases) {
    const auto payload = payload_of(c.payload);
    const shell::ArgContext context{kCommand, payload};
    auto optional = shell::optional_record(context, "options", kSchema);
    EXPECT_EQ(!optional ? optional.error() : (*optional ? show(**optional) : "absent"), c.optional) << c.payload;
    auto required = shell::required_record(context, "options", kSchema);
    EXPECT_EQ(!required ? required.error() : show(*required), c.required) << c.payload;
  }
}

// The table walker: rows in declaration order, absent optional rows skipped without their reader,
// the first failure answered, and no row after it read.
struct Walked {
  std::string first;
  std::optional<std::string> second;
  std::string third;
};

// The readers are plain functions in a constant table and have no parameter for a log, so the log
// is a global that every case must clear first.
std::vector<std::string> walked_keys;  // the keys whose reader ran, in order

template <auto Member>
std::expected<void, std::string> noting_text(std::string_view key, const json::Node& value, Walked& args) {
  // Noted before the value is read, so a key whose reader then fails is in the list as well.
  walked_keys.emplace_back(key);
  return shell::text_argument<Member>(key, value, args);
}

// The row order decides which failure is answered when several arguments are wrong.
constexpr auto kWalkedArguments = std::to_array<shell::Argument<Walked>>({
    {"first", shell::Presence::required, &noting_text<&Walked::first>},
    {"second", shell::Presence::optional, &noting_text<&Walked::second>},
    {"third", shell::Presence::required, &noting_text<&Walked::third>},
});

TEST(CommandArgs, TableWalkStopsAtTheFirstFailure) {
  struct WalkCase {
    std::string payload;
    std::string answer;  // "first second third" with "absent" for a missing second, or the failure
    std::vector<std::string> read;
  };
  // With first missing and second of the wrong type, the answer is the missing first and no reader
  // has run. This shows that presence is checked row by row during the walk. When third is
  // missing, first and second have already been read. The unknown key other is passed over.
  const WalkCase cases[] = {
      {R"({"first":"a","second":"b","third":"c"})", "a b c", {"first", "second", "third"}},
      {R"({"first":"a","third":"c","other":5})", "a absent c", {"first", "third"}},
      {R"({"first":"a","second":null,"third":"c"})", "a absent c", {"first", "third"}},
      {R"({"first":5,"second":5,"third":5})", wrong("first", "invalid type: integer `5`, expected a string"), {"first"}},
      {R"({"first":"a","second":5,"third":5})", wrong("second", "invalid type: integer `5`, expected a string"),
       {"first", "second"}},
      {R"({"first":"a","second":"b"})", missing("third"), {"first", "second"}},
      {R"({"second":5,"third":5})", missing("first"), {}},
      {R"(["a","b","c"])", missing("first"), {}},
      {"<bytes>", bytes("first"), {}},
  };
  for (const auto& c : cases) {
    walked_keys.clear();
    auto args = shell::decode_arguments(kCommand, payload_of(c.payload), kWalkedArguments);
    const std::string got =
        !args ? args.error() : fmt::format("{} {} {}", args->first, args->second.value_or("absent"), args->third);
    EXPECT_EQ(got, c.answer) << c.payload;
    EXPECT_EQ(walked_keys, c.read) << c.payload;
  }
}

}  // namespace
