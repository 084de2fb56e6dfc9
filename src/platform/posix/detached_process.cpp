/*
 * Starts a program in a session of its own, with empty standard input, and returns without waiting
 * for it to end.
 */
#include "platform/detached_process.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace platform {

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program to start"));
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which outlive the spawn; the closing null ends the
  // list as exec requires.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  posix_spawnattr_t attributes;
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A new session has no controlling terminal, so a hang-up of this one's does not reach the
  // program. Output and error streams stay inherited.
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec as its result, so success means the program runs.
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // These calls return the error number instead of setting errno; the first failure skips the
  // later steps but not the clean-up.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return {};
}

}  // namespace platform
