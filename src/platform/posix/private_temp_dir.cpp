/*
 * Makes folders for the current user's own work, under a given name or a fresh tagged one, and
 * sweeps leftover ones. A tagged folder is locked right after it is made, and the descriptor
 * carrying that lock passes to a TempFolder, which creates files through it. The sweep skips a
 * folder whose lock is held, so the descriptor has to stay open for as long as the folder is in
 * use.
 */
#include "platform/private_temp_dir.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unshared_folder.h"
#include "platform/posix/fresh_name.h"
#include "platform/posix/held_entry.h"
#include "platform/system_error.h"

namespace platform {

std::filesystem::path temp_directory() {
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return path;
}

std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(error.message());
  const auto path = parent / std::filesystem::path(std::string(name));
  // mkdir itself decides whether the name was free, so no earlier look can go stale; only EEXIST
  // leads on to the checks of what stands there.
  if (::mkdir(path.c_str(), 0700) == 0) return path;
  if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  struct stat info {};
  // lstat judges a link as a link, so one that leads to a folder is refused below.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("已存在的同名条目不是目录");
  if (info.st_uid != ::geteuid()) return std::unexpected("已存在的目录不属于当前用户");
  // Only write bits count: an existing 0755 folder passes, a 0775 one is refused, and the mode
  // stays as found.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("已存在的目录可被其他用户写入");
  return path;
}

std::expected<TempFolder, std::string> make_unique_private_dir(const std::filesystem::path& parent,
                                                               std::string_view prefix) {
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(error.message());
  auto root = open_unshared_folder(parent);
  if (!root) {
    return std::unexpected(fmt::format(
        "the temporary folder {} is not safe for private folders: {} (set TMPDIR to a folder that only you or root can change)",
        parent.native(), root.error()));
  }
  std::optional<TempFolder> made;
  // True means made and locked, false that this tag is lost and another may do, an error that
  // trying again would not help.
  auto taken = take_fresh_name<std::string>([&](const std::string& tag) -> std::expected<bool, std::string> {
    const std::string name = fmt::format("{}-{}", prefix, tag);
    const auto path = parent / name;
    if (::mkdirat(root->fd(), name.c_str(), 0700) != 0) {
      if (errno != EEXIST) return std::unexpected(system_error_text(errno));
      return false;
    }
    const int fd = ::openat(root->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Gone already: a sweep took it before it was locked.
      if (errno == ENOENT) return false;
      // Saved first, since the removal may overwrite errno.
      const int failed = errno;
      ::unlinkat(root->fd(), name.c_str(), AT_REMOVEDIR);
      return std::unexpected(system_error_text(failed));
    }
    // Owns fd from here on and closes it on failure, so the paths below do not.
    auto held = hold_new_entry(fd, path);
    if (held) {
      made.emplace(path, held->release());
      return true;
    }
    // Taken by a sweep, which removes it; any other failure is the file system's, which no new
    // name mends.
    if (held.error() != EWOULDBLOCK && held.error() != ENOENT) {
      ::rmdir(path.c_str());
      return std::unexpected(system_error_text(held.error()));
    }
    return false;
  });
  if (!taken) return std::unexpected(taken.error());
  return std::move(*made);
}

std::size_t remove_stale_private_dirs(const std::filesystem::path& parent, std::string_view prefix) {
  // Where another user could swap the names looked at, the removal could be led to their choice.
  if (!open_unshared_folder(parent)) return 0;
  return remove_unheld_entries(parent, prefix, "", S_IFDIR);
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // `old` takes the present folder and, at the end of this block, removes it and lets its lock
    // go. Without the self-check, a self-move would delete the folder still in use.
    TempFolder old(std::move(*this));
    path_ = std::exchange(other.path_, {});
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

std::filesystem::path TempFolder::held_path() const {
  if (lock_ < 0) return path_;
  // For process 4711 and descriptor 7 this is /proc/4711/fd/7, which leads to the open folder even
  // after a rename, but only while the descriptor stays open.
  const std::filesystem::path held = fmt::format("/proc/{}/fd/{}", ::getpid(), lock_);
  struct stat through {};
  struct stat opened {};
  // Without a usable /proc, or if it leads to another entry, the ordinary path is returned.
  if (::stat(held.c_str(), &through) != 0 || ::fstat(lock_, &opened) != 0 || through.st_dev != opened.st_dev ||
      through.st_ino != opened.st_ino) {
    return path_;
  }
  return held;
}

std::expected<std::filesystem::path, std::string> TempFolder::write_new_file(std::string_view name,
                                                                             std::span<const std::uint8_t> bytes) const {
  if (lock_ < 0) return std::unexpected(system_error_text(EBADF));
  const std::string file_name(name);
  // O_EXCL refuses a name already present, so no existing file is overwritten.
  const int fd = ::openat(lock_, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::size_t done = 0;
  int failed = 0;
  // A write may take only part: if 6 of 10 bytes go, the next starts at offset 6 with 4 left. A
  // result of 0 becomes EIO, so the loop cannot spin.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error; an earlier failure keeps its own number.
  if (::close(fd) != 0 && failed == 0 && errno != EINTR) failed = errno;
  if (failed != 0) {
    ::unlinkat(lock_, file_name.c_str(), 0);
    return std::unexpected(system_error_text(failed));
  }
  return held_path() / file_name;
}

TempFolder::~TempFolder() {
  struct stat named {};
  struct stat held {};
  // A name that no longer leads to the folder held is someone else's now: it is left alone.
  const bool renamed = lock_ >= 0 && (::lstat(path_.c_str(), &named) != 0 || ::fstat(lock_, &held) != 0 ||
                                      named.st_dev != held.st_dev || named.st_ino != held.st_ino);
  if (!path_.empty() && !renamed) {
    // Best effort: a folder that cannot be removed is left, its lock let go, to the next sweep
    // or the system's cleaning of its temporary folder; the destructor has no one to tell.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Closed last, so the lock keeps sweeps away during the removal.
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace platform
