// The scan_app_dir and read_exe_version rows: argument keys, the answer's exact JSON form and
// the bodies' failure texts handed through unchanged.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/commands/command_call_test.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Sends the command through the shared headless host, so the argument decoding runs as well as the
// command body.
shell::CommandOutcome run(std::string_view name, const nlohmann::json& args) {
  return shell_test::call(std::string(name), args);
}

TEST(AppDirCommands, ScanAnswersBothListsInCompactJson) {
  support::TempTree scratch;
  fs::create_directories(scratch.root() / "tools");
  std::ofstream(scratch.root() / "B.exe") << "x";
  // The upper-case extension one level down shows that the scan descends into directories and
  // ignores letter case when it picks executables.
  std::ofstream(scratch.root() / "tools" / "x.EXE") << "x";
  std::ofstream(scratch.root() / "a.txt") << "x";
  auto answer = run("scan_app_dir", {{"appDir", scratch.root().string()}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The tools directory itself is an entry of allFiles. B.exe sorts before a.txt because
  // upper-case letters come first in byte order, and paths are joined with a backslash on the
  // host's file system too.
  EXPECT_EQ(answer->dump(),
            R"({"exeFiles":["B.exe","tools\\x.EXE"],"allFiles":["B.exe","a.txt","tools","tools\\x.EXE"]})");

  // An empty directory is no failure: both keys stay, each with an empty array.
  fs::create_directory(scratch.root() / "empty");
  answer = run("scan_app_dir", {{"appDir", (scratch.root() / "empty").string()}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"exeFiles":[],"allFiles":[]})");
}

TEST(AppDirCommands, FailuresOfTheBodiesAndOfTheArguments) {
  support::TempTree scratch;
  const std::string text_file = (scratch.root() / "readme.txt").string();
  // These 12 bytes are fewer than the 64 of a DOS header, so the version reader stops at its size
  // check.
  std::ofstream(text_file) << "not an image";
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string expected;  // empty: any argument failure (its texts belong to the argument layer)
  };
  // The first three rows fail in the command body, the other four in the arguments: no key, a key
  // in another spelling, a number for a path, and the other command's key.
  const Case cases[] = {
      {"scan_app_dir", {{"appDir", text_file}}, "目录不存在: " + text_file},
      {"read_exe_version", {{"exePath", text_file}}, "file is too small for a DOS header"},
      {"read_exe_version",
       {{"exePath", (scratch.root() / "none.exe").string()}},
       "读取文件失败: No such file or directory"},
      {"scan_app_dir", nlohmann::json::object(), ""},
      {"scan_app_dir", {{"app_dir", scratch.root().string()}}, ""},
      {"read_exe_version", {{"exePath", 7}}, ""},
      {"read_exe_version", {{"appDir", text_file}}, ""},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
    if (c.expected.empty()) {
      // Only the command name is required in the text here, so rewording an argument failure does
      // not break this test.
      EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
}

}  // namespace
