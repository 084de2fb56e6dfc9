#pragma once
// Internal failures (a broken invariant, a thread that cannot be started) end the process at once:
// one line on standard error, exit code 101, nothing unwound.

#include <string_view>

namespace shell {

// Each run of line breaks in `message` becomes one space (none at the ends), so the failure stays
// one line. When two threads fail at once, only the first one's line is written.
[[noreturn]] void fatal(std::string_view message);

// Sends every other end of the process through `fatal` as well: an exception that escapes a pool
// task, a runtime worker's handler, a GLib callback or a thread of its own, and a direct
// std::terminate. The line names the exception's type and what() where it has them. Each program
// installs it first thing in main, before any thread starts.
void install_terminate_handler();

}  // namespace shell
