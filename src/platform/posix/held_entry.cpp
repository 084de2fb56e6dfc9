#include "platform/posix/held_entry.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/random_bytes.h"

namespace platform {
namespace {

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the entry open as `fd`.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && same_entry(opened, named);
}

}  // namespace

bool is_run_entry_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return false;
  name.remove_prefix(prefix.size() + 1);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || !is_random_name_tag(name.substr(dash + 1))) return false;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  return error == std::errc() && end == name.data() + dash && pid > 0;
}

std::expected<FileLock, int> hold_new_entry(int fd, const std::filesystem::path& path) {
  FileLock entry(fd);
  // Never waits: a sweep that holds the lock is removing the entry.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
  if (!still_named(fd, path)) return std::unexpected(ENOENT);
  return entry;
}

std::optional<FileLock> take_unheld_entry(const std::filesystem::path& path, mode_t type) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || (info.st_mode & S_IFMT) != type || info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  // O_NONBLOCK: should a pipe take the entry's place, the open does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (type == S_IFDIR ? O_DIRECTORY : 0));
  if (fd < 0) return std::nullopt;
  FileLock entry(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !same_entry(opened, info)) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // A run that made the entry and lost it to this lock finds it gone and makes another.
  if (!still_named(fd, path)) return std::nullopt;
  return entry;
}

std::size_t remove_unheld_entries(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix, mode_t type) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!is_run_entry_name(it->path().filename().native(), prefix, suffix)) continue;
    // Held while it goes: the lock, and the check that the name still named what was locked,
    // keep the removal to the entry looked at. In a sticky temporary folder no other user can
    // swap our own entry for something else meanwhile.
    const auto taken = take_unheld_entry(it->path(), type);
    if (!taken) continue;
    std::error_code failed;
    std::filesystem::remove_all(it->path(), failed);
    if (!failed) ++removed;
  }
  return removed;
}

}  // namespace platform
