#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace platform {
namespace {

TEST(RunProcess, CapturesBothOutputsAndHowTheChildEnded) {
  struct Case {
    const char* script;
    bool exited;
    int code_or_signal;
    std::string out, err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 7", true, 7, "out\n", "err\n"},
      // Standard input is /dev/null: cat ends at once instead of waiting.
      {"cat; echo after", true, 0, "after\n", ""},
      {"kill -TERM $$", false, SIGTERM, "", ""},
      // A full standard error pipe must not block the child while we wait on its standard output.
      {"head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero", true, 0, std::string(1000000, '\0'),
       std::string(1000000, '\0')},
  };
  for (const auto& c : cases) {
    auto r = run_process("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exited, c.exited) << c.script;
    EXPECT_EQ(c.exited ? r->exit_code : r->signal, c.code_or_signal) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
}

TEST(RunProcess, AProgramThatCannotStartFailsWithTheSystemsText) {
  auto r = run_process("/nonexistent/makensis", {"-V4"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
}

// Whether `pid` is a process that has not ended: a zombie that no one reaps (a container's first
// process may not) has ended.
bool still_runs(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren == std::string::npos || line.size() < paren + 3 || line[paren + 2] != 'Z';
}

// A runner killed while its child runs takes the child with it: nothing is left that would run
// on for ever, as a compiler blocked on a pipe would.
TEST(RunProcess, TheChildEndsWithTheRunThatStartedIt) {
  support::TempTree tree;
  const auto pid_file = tree / "child.pid";
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    run_process("/bin/sh", {"-c", "echo $$ > " + support::shell_quote(pid_file.string()) + ".part && mv " +
                                      support::shell_quote(pid_file.string()) + ".part " +
                                      support::shell_quote(pid_file.string()) + " && exec sleep 600"});
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 1000 && child == 0; ++i) {
    if (auto text = support::read_text_file(pid_file)) child = std::stoi(*text);
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(still_runs(child));
  ASSERT_EQ(::kill(runner, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = !still_runs(child);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  if (!ended) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace platform
