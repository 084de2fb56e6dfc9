/*
 * Carries the owner, group and permission bits of one file over to another open file, settling for
 * less where the process lacks the privilege.
 */
#include "platform/posix/file_attributes.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int take_attributes(int fd, const struct stat& like, bool* kept) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
      if (errno != EPERM) return errno;
      // An owner of -1 means unchanged, so the group can still be won after the change of both was
      // refused.
      if (now.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && errno != EPERM) {
        return errno;
      }
    }
    // What the file now has, whichever change was allowed.
    if (::fstat(fd, &now) != 0) return errno;
  }
  const bool same = now.st_uid == like.st_uid && now.st_gid == like.st_gid;
  if (kept != nullptr) *kept = same;
  // With like at 0644, a full match gives 0644 and anything less gives 0600.
  return ::fchmod(fd, like.st_mode & (same ? 07777 : 0700)) == 0 ? 0 : errno;
}

}  // namespace platform
