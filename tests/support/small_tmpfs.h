#pragma once
// A small memory file system mounted on a folder of the test's own, for writes that must meet a
// full disk, or another file system than the temporary folder's. Mounting needs root (CI runs
// the tests as root); where it cannot be had, `mounted()` is false and the test skips.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>

namespace support {

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `bytes` on `folder`, which must exist.
  SmallTmpfs(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  // Detached even while something is open in it, so the test's tree can then be removed.
  ~SmallTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed.
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace support
