#pragma once
// Running a piece of a test in a child process: for limits that must not reach the test runner
// (an address-space limit, another user's identity) and for children a test kills.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace support {

struct ChildOptions {
  // Run as the unprivileged user "nobody" when the test runs as root (CI does), so that
  // permission bits take effect.
  bool unprivileged = false;
  // RLIMIT_AS for the child, in bytes.
  std::optional<std::uint64_t> address_space_limit;
};

struct ChildRun {
  bool exited = false;  // ended through exit(); false when a signal ended it or it never ran
  int exit_code = -1;
  int signal = 0;
  std::string output;  // what the body returned (all of it when it exited normally)
};

// This process's address space now (VmSize in /proc/self/status), in bytes; 0 when unknown. A
// child's address-space limit is set this far above what it is to be allowed.
std::uint64_t address_space_in_use();

// Runs `body` in a forked child and waits for it; the body's text comes back through a pipe.
// The child exits with 0 after the body, with 3 when the options cannot be applied.
ChildRun run_in_child(const std::function<std::string()>& body, const ChildOptions& options = {});

// True when the build runs under AddressSanitizer, whose shadow memory needs far more address
// space than any limit a test sets.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace support
