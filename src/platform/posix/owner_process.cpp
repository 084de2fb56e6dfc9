#include "platform/posix/owner_process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::size_t kNameTagDigits = 16;

bool is_hex_tag(std::string_view text) {
  if (text.size() != kNameTagDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

pid_t owner_process(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.ends_with(suffix)) return 0;
  name.remove_suffix(suffix.size());
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return 0;
  name.remove_prefix(prefix.size() + 1);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || !is_hex_tag(name.substr(dash + 1))) return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return 0;
  return pid;
}

// kill(pid, 0) tests for the process without signalling it. EPERM: it runs under another user.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::size_t remove_entries_of_ended_processes(const std::filesystem::path& folder, std::string_view prefix,
                                              std::string_view suffix, mode_t type) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const pid_t pid = owner_process(it->path().filename().native(), prefix, suffix);
    if (pid == 0 || pid == ::getpid() || process_runs(pid)) continue;
    // lstat: a link of that name is never followed. In a sticky temporary folder no other user
    // can swap our own entry for something else between this look and the removal.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || (info.st_mode & S_IFMT) != type || info.st_uid != ::geteuid()) continue;
    std::error_code failed;
    std::filesystem::remove_all(it->path(), failed);
    if (!failed) ++removed;
  }
  return removed;
}

}  // namespace platform
