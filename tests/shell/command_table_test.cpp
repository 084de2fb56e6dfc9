/*
 * Checks that an unknown command name is looked up as null and that running it fails with an error
 * quoting that name, using an event sink that drops what it is given.
 */
#include "shell/command.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct NullSink : shell::EventSink {
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

TEST(CommandTable, UnknownNameAnswersNotFound) {
  NullSink sink;
  shell::CommandContext context{sink};
  // Names match exactly: other letter case or a trailing space is no match.
  for (const std::string name : {"Pack_web_to_zemo", "pack_web_to_zemo ", "nope", ""}) {
    EXPECT_EQ(shell::find_command(name), nullptr) << name;
    auto answer = shell::run_command(name, nlohmann::json::object(), context);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
  // The exact name is found, so the nulls above are not due to an empty table.
  EXPECT_NE(shell::find_command("pack_web_to_zemo"), nullptr);
}

}  // namespace
