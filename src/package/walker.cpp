#include "package/walker.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace package {

namespace {

struct Entry {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

struct Frame {
  std::filesystem::path path;
  dev_t device;
  ino_t inode;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// Reads a folder's whole listing and closes it at once, so a deep tree never holds more than
// one descriptor. A listing that breaks off keeps the entries read so far.
std::expected<Frame, int> open_frame(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  Frame frame{path, st.st_dev, st.st_ino, {}, 0};
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    frame.entries.push_back({e->d_name, e->d_type});
  }
  ::closedir(dir);
  return frame;
}

WalkKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return WalkKind::File;
  if (S_ISDIR(mode)) return WalkKind::Directory;
  if (S_ISLNK(mode)) return WalkKind::Link;
  return WalkKind::Other;
}

}  // namespace

std::expected<void, std::string> walk_folder(const std::filesystem::path& root, bool follow_links,
                                             const WalkVisitor& visit) {
  std::vector<Frame> stack;
  {
    auto first = open_frame(root);
    if (!first) return std::unexpected(std::string(std::strerror(first.error())));
    stack.push_back(std::move(*first));
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    WalkItem item{top.path / entry.name, WalkKind::Other, false};

    WalkKind kind;
    switch (entry.type) {
      case DT_REG: kind = WalkKind::File; break;
      case DT_DIR: kind = WalkKind::Directory; break;
      case DT_LNK: kind = WalkKind::Link; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::lstat(item.path.c_str(), &st) != 0) continue;
        kind = kind_of(st.st_mode);
        break;
      }
      default: kind = WalkKind::Other;
    }
    if (kind == WalkKind::Link) {
      item.is_link = true;
      if (follow_links) {
        struct stat st {};
        if (::stat(item.path.c_str(), &st) != 0) continue;  // dangling or unreadable target
        kind = kind_of(st.st_mode);
        if (kind == WalkKind::Directory) {
          bool loop = false;
          for (const auto& frame : stack) {
            if (frame.device == st.st_dev && frame.inode == st.st_ino) {
              loop = true;
              break;
            }
          }
          if (loop) continue;
        }
      }
    }
    item.kind = kind;
    if (auto r = visit(item); !r) return r;
    if (kind == WalkKind::Directory) {
      auto frame = open_frame(item.path);
      if (!frame) continue;  // a folder that cannot be listed is skipped
      // The check above saw the link's target; a plain folder can still close a loop through a
      // bind mount, so the opened folder is checked too.
      bool loop = false;
      for (const auto& f : stack) {
        if (f.device == frame->device && f.inode == frame->inode) {
          loop = true;
          break;
        }
      }
      if (loop) continue;
      // `top` may dangle after this push; it is not used again in this round.
      stack.push_back(std::move(*frame));
    }
  }
  return {};
}

}  // namespace package
