/*
 * Opens a file already present in a held folder for writing, and sorts out missing names and
 * things that are no regular file.
 */
#include "platform/posix/existing_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {

ExistingFile::~ExistingFile() {
  if (fd >= 0) ::close(fd);
}

// False means no such name. The error 0 marks something that is neither file nor folder, which
// save_error_text puts into words. On failure the descriptor may still be open; `file` closes it.
std::expected<bool, int> open_existing(int dir, const std::string& name, ExistingFile& file) {
  // A link at the name fails instead of being followed, and a FIFO cannot hold up the open before
  // fstat shows its kind.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file.fd = ::openat(dir, name.c_str(), O_RDWR | kFlags);
  file.readable = file.fd >= 0;
  // A file this user may write but not read still opens, with `readable` left false.
  if (file.fd < 0 && errno == EACCES) file.fd = ::openat(dir, name.c_str(), O_WRONLY | kFlags);
  if (file.fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(errno);
  }
  if (::fstat(file.fd, &file.st) != 0) return std::unexpected(errno);
  if (S_ISDIR(file.st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(file.st.st_mode)) return std::unexpected(0);
  return true;
}

std::string save_error_text(int error) {
  return error == 0 ? std::string("Not a regular file") : system_error_text(error);
}

}  // namespace platform
