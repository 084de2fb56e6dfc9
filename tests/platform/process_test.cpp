#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace platform
