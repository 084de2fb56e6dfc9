#include "platform/posix/release_behind.h"

#include <cerrno>
#include <exception>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A file this long or longer that a commit replaces is let go on a thread of its own.
constexpr off_t kReleaseBehindFrom = off_t{16} << 20;

}  // namespace

int rename_over(int dir, const std::string& from, const std::string& to) {
  // O_PATH opens nothing behind the name (no device, no pipe) and follows no link.
  int held = ::openat(dir, to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held >= 0) {
    struct stat st {};
    if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < kReleaseBehindFrom) {
      ::close(std::exchange(held, -1));
    }
  }
  const int error = ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
  if (held >= 0) {
    try {
      std::thread([held] { ::close(held); }).detach();
    } catch (const std::exception&) {
      ::close(held);
    }
  }
  return error;
}

}  // namespace platform
