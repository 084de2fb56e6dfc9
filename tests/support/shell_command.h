#pragma once
// Shell commands for tests that check their results with outside tools (asar, 7-Zip, ...).

#include <cstdio>
#include <string>

namespace support {

// Runs `command` with /bin/sh and answers what it printed on its standard output. `status`, when
// given, receives the wait status (-1 when the command could not be started).
inline std::string run_shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int done = ::pclose(pipe);
  if (status != nullptr) *status = done;
  return out;
}

// `text` as one word for /bin/sh: in single quotes, each single quote written as '\''.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The process id of a shell that has ended, which no running process has (until the system
// gives it again): for the leftovers of a killed run.
inline std::string ended_process_id() {
  const std::string out = run_shell("echo $$");
  return out.substr(0, out.find('\n'));
}

}  // namespace support
