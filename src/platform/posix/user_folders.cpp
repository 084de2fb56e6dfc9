/*
 * Finds the user's data folder from the environment, then from the user database; an unset, empty
 * or relative variable counts as none, and an empty path means nothing was found. The same test
 * cleans the process's environment for code that reads it later, which must happen before other
 * threads use it.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::path absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::filesystem::path database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. `pw_dir` points into
  // `buffer`, so it is returned as a path of its own.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

std::filesystem::path home_dir() {
  if (auto home = absolute_variable("HOME"); !home.empty()) return home;
  return database_home();
}

}  // namespace

std::filesystem::path user_data_dir() {
  if (auto data = absolute_variable("XDG_DATA_HOME"); !data.empty()) return data;
  const auto home = home_dir();
  if (home.empty()) return {};
  return home / ".local" / "share";
}

void drop_unusable_folder_variables() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    if (std::getenv(name) != nullptr && absolute_variable(name).empty()) ::unsetenv(name);
  }
  if (std::getenv("HOME") != nullptr && absolute_variable("HOME").empty()) {
    // GLib takes a HOME that is set as it is, even empty; the user database's entry is the rule's.
    if (const auto home = database_home(); !home.empty()) ::setenv("HOME", home.c_str(), 1);
    else ::unsetenv("HOME");
  }
}

}  // namespace platform
