#pragma once
// Internal failures (a broken invariant, a thread that cannot be started) end the process at once:
// one line on standard error, exit code 101, nothing unwound.

#include <string_view>

namespace shell {

[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
