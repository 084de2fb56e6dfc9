#pragma once
// Starting a program that outlives this process.

#include <expected>
#include <string>
#include <vector>

namespace platform {

// Starts `argv[0]` (looked up in PATH when it holds no "/") with `argv`, in a session of its own,
// with standard input on /dev/null and this process's standard output and error (a program that
// takes over from this one writes where it wrote), and does not wait for it. Succeeds only once
// the program has been executed; fails with the system's error text otherwise.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace platform
