/*
 * Builds and removes a folder chain by holding one descriptor on the deepest level and using
 * single names relative to it, so no path grows with the depth. The count of levels made drives
 * removal, so a chain that stopped part way can be taken down too.
 */
#include "support/deep_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace support {

DeepFolderChain::DeepFolderChain(const std::filesystem::path& root, std::string name, int depth)
    : name_(std::move(name)), depth_(depth) {
  fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (made_ < depth_) {
    if (::mkdirat(fd_, name_.c_str(), 0755) != 0) return;
    const int next = ::openat(fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      ::unlinkat(fd_, name_.c_str(), AT_REMOVEDIR);
      return;
    }
    ::close(fd_);
    fd_ = next;
    ++made_;
  }
}

DeepFolderChain::~DeepFolderChain() {
  remove();
  if (fd_ >= 0) ::close(fd_);
}

bool DeepFolderChain::remove() {
  // Paths this long cannot be removed by name: climb back up through "..".
  while (made_ > 0 && fd_ >= 0) {
    const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    ::close(fd_);
    fd_ = parent;
    // The descriptor is now the parent's, and the level just left is empty, as rmdir requires.
    if (::unlinkat(fd_, name_.c_str(), AT_REMOVEDIR) != 0) return false;
    --made_;
  }
  return made_ == 0;
}

}  // namespace support
