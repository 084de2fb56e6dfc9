// Unexpected ends of the process: an exception that escapes a command body, a runtime worker's
// handler or a thread of its own, and a bare std::terminate, each end with one line on standard
// error and exit code 101 once the terminate handler is installed (not with abort's two lines and
// SIGABRT).
#include "shell/app/fatal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/commands/command.h"
#include "shell/commands/fake_host_test.h"
#include "shell/commands/runtime.h"
#include "support/child_process.h"
#include "support/temp_tree.h"

namespace {

using namespace std::chrono_literals;

struct Ending {
  support::ChildRun run;
  std::string standard_error;
};

// Runs `start` in a child with the handler installed and standard error in a file. `start` sets
// off the fault on another thread (the test runner would catch an exception thrown on this one)
// and returns; the child then waits, bounded, for the process to end.
Ending end_of(const std::function<void()>& start) {
  support::TempTree tree;
  const std::string log = (tree / "stderr").string();
  Ending ending;
  ending.run = support::run_in_child([&] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return std::string("cannot redirect standard error");
    shell::install_terminate_handler();
    start();
    std::this_thread::sleep_for(20s);
    return std::string("the process did not end");
  });
  ending.standard_error = support::read_text_file(log).value_or("");
  return ending;
}

class NullReply : public shell::ReplyChannel {
 public:
  void answer(shell::CommandOutcome) override {}
};

std::expected<shell::Body, std::string> decode_throwing_body(const nlohmann::json&, shell::Host&) {
  return []() -> std::optional<shell::CommandOutcome> { throw std::runtime_error("the partition table is gone"); };
}
const shell::Command kPooled{"explode", shell::CommandKind::pooled, &decode_throwing_body, "任务执行失败: "};
const shell::Command kOwnAnswer{"explode", shell::CommandKind::own_answer, &decode_throwing_body, "任务执行失败: "};

// Calls `command`, whose body throws, through the wrappers' course on a runtime of its own.
void call_throwing_command(const shell::Command& command) {
  auto* host = new shell_test::FakeHost;  // left to the process end, like the runtime
  auto* runtime = new shell::Runtime(2, 2);
  shell::CommandCall call;
  call.name = std::string(command.name);
  call.payload = nlohmann::json::object();
  call.window_label = "main";
  call.local_origin = true;
  call.reply = std::make_unique<NullReply>();
  shell::run_command_task(*runtime, *host, command, std::move(call));
}

TEST(Fatal, UnexpectedEndsWriteOneLineAndExitWith101) {
  struct Row {
    const char* where;
    std::function<void()> start;
    std::string line;
  };
  const Row rows[] = {
      {"a pooled command body", [] { call_throwing_command(kPooled); },
       "internal failure: uncaught std::runtime_error: the partition table is gone\n"},
      {"a command body that gives its own answer", [] { call_throwing_command(kOwnAnswer); },
       "internal failure: uncaught std::runtime_error: the partition table is gone\n"},
      {"a handler posted to a runtime worker",
       [] { (new shell::Runtime(1, 1))->spawn([] { throw std::out_of_range("row 7 of 3"); }); },
       "internal failure: uncaught std::out_of_range: row 7 of 3\n"},
      {"a helper thread, with an exception that is no std::exception", [] { std::thread([] { throw 42; }).detach(); },
       "internal failure: uncaught exception of type int\n"},
      {"a what() of several lines",
       [] { std::thread([] { throw std::logic_error("first\nsecond\r\n\nthird\n"); }).detach(); },
       "internal failure: uncaught std::logic_error: first second third\n"},
      {"std::terminate without an exception", [] { std::terminate(); },
       "internal failure: terminate called without an active exception\n"},
  };
  for (const Row& row : rows) {
    const Ending ending = end_of(row.start);
    EXPECT_TRUE(ending.run.exited) << row.where << ": signal " << ending.run.signal << ", " << ending.run.output;
    EXPECT_EQ(ending.run.exit_code, 101) << row.where << ": " << ending.run.output;
    EXPECT_EQ(ending.standard_error, row.line) << row.where;
  }
}

TEST(Fatal, TwoThreadsFailingAtOnceWriteOneLine) {
  const Ending ending = end_of([] {
    for (int i = 0; i < 8; ++i) std::thread([] { shell::fatal("a broken invariant"); }).detach();
  });
  EXPECT_EQ(ending.run.exit_code, 101);
  EXPECT_EQ(ending.standard_error, "a broken invariant\n");
}

}  // namespace
