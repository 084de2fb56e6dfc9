// The scan_app_dir and read_exe_version rows: argument keys, the answer's exact JSON form and
// the bodies' failure texts handed through unchanged.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace fs = std::filesystem;

namespace {

// Runs two commands by name through run_command, with JSON arguments and a sink that drops events,
// against files in a scratch folder. Successful answers are compared as dumped JSON text, so key
// order and list order count; failures are compared by their error text.
struct NullSink : shell::EventSink {
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

shell::Answer run(std::string_view name, const nlohmann::json& args) {
  NullSink sink;
  shell::CommandContext context{sink};
  return shell::run_command(name, args, context);
}

struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
    // path stays empty.
    char pattern[] = "/tmp/brisolet-appdir-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~Scratch() {
    // The error-code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(AppDirCommands, ScanAnswersBothListsInCompactJson) {
  Scratch scratch;
  fs::create_directories(scratch.path / "tools");
  std::ofstream(scratch.path / "B.exe") << "x";
  std::ofstream(scratch.path / "tools" / "x.EXE") << "x";
  std::ofstream(scratch.path / "a.txt") << "x";
  auto answer = run("scan_app_dir", {{"appDir", scratch.path.string()}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The extension matches in either case, and folders appear only in allFiles. Paths are relative
  // with a backslash between parts, which JSON escapes as two. "B.exe" precedes "a.txt", as in
  // byte order.
  EXPECT_EQ(answer->dump(),
            R"({"exeFiles":["B.exe","tools\\x.EXE"],"allFiles":["B.exe","a.txt","tools","tools\\x.EXE"]})");

  fs::create_directory(scratch.path / "empty");
  answer = run("scan_app_dir", {{"appDir", (scratch.path / "empty").string()}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"exeFiles":[],"allFiles":[]})");
}

TEST(AppDirCommands, FailuresOfTheBodiesAndOfTheArguments) {
  Scratch scratch;
  const std::string text_file = (scratch.path / "readme.txt").string();
  std::ofstream(text_file) << "not an image";
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string expected;  // empty: any argument failure (its texts belong to the argument layer)
  };
  // The last four rows have a missing, misspelled or wrongly typed argument: "app_dir" is not
  // accepted for "appDir".
  const Case cases[] = {
      {"scan_app_dir", {{"appDir", text_file}}, "目录不存在: " + text_file},
      {"read_exe_version", {{"exePath", text_file}}, "file is too small for a DOS header"},
      {"read_exe_version",
       {{"exePath", (scratch.path / "none.exe").string()}},
       "读取文件失败: No such file or directory"},
      {"scan_app_dir", nlohmann::json::object(), ""},
      {"scan_app_dir", {{"app_dir", scratch.path.string()}}, ""},
      {"read_exe_version", {{"exePath", 7}}, ""},
      {"read_exe_version", {{"appDir", text_file}}, ""},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
    if (c.expected.empty()) {
      // For an argument failure it is enough that the text names the command.
      EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
}

}  // namespace
