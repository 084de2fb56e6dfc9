#pragma once
// Running a child program and capturing its output.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool exited = false;   // ended through exit(); false when a signal ended it
  int exit_code = -1;    // when exited
  int signal = 0;        // when not exited
  std::string out;       // standard output, whole
  std::string err;       // standard error, whole
};

// Runs `program` with `args` (argv[1..]) in our own working folder and environment, standard
// input from /dev/null, and waits for it without a time limit. Both output pipes are read
// together, so a child that fills one of them never blocks. The child is killed (SIGKILL) when
// the thread that waits for it ends, which is when this process ends however it ends: no child
// outlives the run that started it. Fails with the system's error text when the child cannot be
// started, and when its output cannot be read to the end (the child is still waited for, so none
// is left behind).
std::expected<ProcessResult, std::string> run_process(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);

}  // namespace platform
