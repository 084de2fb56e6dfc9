#include "platform/private_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/system_error.h"

namespace platform {

namespace {

constexpr mode_t kPrivate = S_IRWXU;

std::string failure(const std::filesystem::path& path, int code) {
  return fmt::format("{}: {}", path.string(), system_error_text(code));
}

// Makes the missing folders of `path` from the top down, each 0700; an existing one is kept.
std::expected<void, std::string> make_missing(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const auto& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), kPrivate) != 0 && errno != EEXIST) return std::unexpected(failure(made, errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> make_folder_private(const std::filesystem::path& path) {
  if (auto made = make_missing(path); !made) return made;
  // Opened without following a link, the folder's status and its mode change concern the one
  // entry looked at, even should it be swapped meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) return {};
    if (code == ENOTDIR) return std::unexpected(fmt::format("{}: not a folder", path.string()));
    return std::unexpected(failure(path, code));
  }
  struct stat info {};
  std::expected<void, std::string> outcome;
  if (::fstat(fd, &info) != 0) {
    outcome = std::unexpected(failure(path, errno));
  } else if (info.st_uid != ::geteuid()) {
    outcome = std::unexpected(fmt::format("{}: the folder belongs to another user", path.string()));
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, info.st_mode & 07700) != 0) {
    outcome = std::unexpected(failure(path, errno));
  }
  ::close(fd);
  return outcome;
}

}  // namespace platform
