#include "platform/posix/owner_process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <system_error>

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

}  // namespace platform
