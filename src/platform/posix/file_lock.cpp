/*
 * Takes an exclusive flock on a file, created when absent, without waiting for another holder.
 */
#include "platform/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file) {
  const auto failed = [](int error) { return std::unexpected(system_error_text(error)); };
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return failed(errno);
  FileLock lock(descriptor);
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Another open of the file holds the lock, even one in this same process: an empty optional,
    // not an error.
    if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
    if (errno != EINTR) return failed(errno);
  }
  return std::optional<FileLock>{std::move(lock)};
}

}  // namespace platform
