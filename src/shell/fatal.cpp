#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // _Exit: no static destructors and no atexit handlers, which would tear down state that live
  // runtime and pool threads still use.
  std::_Exit(101);
}

}  // namespace shell
