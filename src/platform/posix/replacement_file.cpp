#include "platform/replacement_file.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/owned_descriptor.h"
#include "platform/path_walk.h"
#include "platform/posix/file_pieces.h"
#include "platform/posix/fresh_name.h"
#include "platform/posix/held_entry.h"
#include "platform/posix/temp_file.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

namespace {

std::string system_text(int code) { return system_error_text(code); }

// Walks to the target's folder by the rule for shared folders (platform/shared_folder_rule.h). A
// folder at the target cannot be replaced by a file, nor may another user's entry in a shared
// folder be; refusing them up front spares writing a whole file that the rename would then refuse
// (or, as root, put in place of theirs).
std::expected<PathEnd, std::string> target_end(const std::filesystem::path& target) {
  auto end = walk_to_last_name(target, false);
  if (!end) return end;
  struct stat info {};
  if (::fstatat(end->folder.fd(), end->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return end;
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_text(EISDIR));
  const EntryUse use = S_ISLNK(info.st_mode) ? EntryUse::replace_link : EntryUse::write_file;
  if (auto allowed = check_shared_folder_rule(use, info, end->folder.fd(), end->path()); !allowed) {
    return std::unexpected(allowed.error());
  }
  return end;
}

// A folder that takes no new file from this user.
std::string folder_refusal(int error, const PathEnd& end) {
  return refusal_text(error, fmt::format("cannot write into the folder {}", end.folder_path.native()));
}

// The file `name` of the folder `at`, open for reading, when it is a regular file: a link is not
// followed and a pipe does not block the open. Else the error.
std::expected<OwnedDescriptor, int> open_regular_file(int at, const char* name) {
  OwnedDescriptor file(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  return file;
}

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& target, mode_t mode) {
  auto end = target_end(target);
  if (!end) return std::unexpected(end.error());
  // Random names, created exclusively: two writers into one folder never share a file.
  std::optional<ReplacementFile> made;
  auto taken = take_fresh_name<std::string>([&](const std::string& tag) -> std::expected<bool, std::string> {
    auto candidate = temp_name(tag);
    const int fd = ::openat(end->folder.fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(folder_refusal(errno, *end));
    }
    made.emplace(ReplacementFile(std::move(*end), std::move(candidate), target, fd));
    return true;
  });
  if (!taken) return std::unexpected(taken.error());
  return std::move(*made);
}

std::expected<ReplacementFile, std::string> ReplacementFile::reserve(const std::filesystem::path& target) {
  auto end = target_end(target);
  if (!end) return std::unexpected(end.error());
  std::optional<ReplacementFile> reserved;
  auto taken = take_fresh_name<std::string>([&](const std::string& tag) -> std::expected<bool, std::string> {
    // The child writes the file where our guard cannot remove it if we are killed; the lock file
    // beside it, held while we live, lets a later run tell it from the file of a run still going.
    const std::string stem = fmt::format("{}-{}", ::getpid(), tag);
    auto candidate = temp_name(stem);
    struct stat info {};
    if (::fstatat(end->folder.fd(), candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT) return std::unexpected(system_text(errno));
    const std::string lock_name = fmt::format(".brisolet-{}.lock", stem);
    const int fd =
        ::openat(end->folder.fd(), lock_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(folder_refusal(errno, *end));
    }
    auto held = hold_new_entry(fd, end->folder_path / lock_name);
    if (!held) {
      // Taken by a sweep, which removes it; any other failure is the file system's, which no new
      // name mends.
      if (held.error() == EWOULDBLOCK || held.error() == ENOENT) return false;
      ::unlinkat(end->folder.fd(), lock_name.c_str(), 0);
      return std::unexpected(system_text(held.error()));
    }
    reserved.emplace(ReplacementFile(std::move(*end), std::move(candidate), target, -1));
    reserved->lock_name_ = lock_name;
    reserved->lock_fd_ = held->release();
    return true;
  });
  if (!taken) return std::unexpected(taken.error());
  return std::move(*reserved);
}

ReplacementFile::ReplacementFile(PathEnd end, std::string temp_name, std::filesystem::path target, int fd)
    : path_(end.folder_path / temp_name),
      target_(std::move(target)),
      folder_(std::move(end.folder)),
      name_(std::move(end.name)),
      temp_name_(std::move(temp_name)),
      fd_(fd) {}

std::size_t ReplacementFile::remove_stale_reserved(const std::filesystem::path& folder) {
  constexpr std::string_view kPrefix = ".brisolet";
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  // A reserved file of ours: a regular file, not a link.
  const auto remove_own_file = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           ::unlink(path.c_str()) == 0;
  };
  std::size_t removed = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().native();
    if (is_run_entry_name(name, kPrefix, ".lock")) {
      const auto taken = take_unheld_entry(it->path(), S_IFREG);
      if (!taken) continue;
      const std::string stem = name.substr(0, name.size() - std::string_view(".lock").size());
      if (remove_own_file(folder / (stem + ".tmp"))) ++removed;
      ::unlink(it->path().c_str());
    } else if (is_run_entry_name(name, kPrefix, ".tmp")) {
      // A reserved file whose lock file is gone is no live run's: a run makes the lock file
      // before it hands the name on, and removes it only after the file is gone or in place.
      const std::string stem = name.substr(0, name.size() - std::string_view(".tmp").size());
      struct stat info {};
      if (::lstat((folder / (stem + ".lock")).c_str(), &info) != 0 && errno == ENOENT && remove_own_file(it->path())) {
        ++removed;
      }
    }
  }
  return removed;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      fd_(std::exchange(other.fd_, -1)),
      lock_name_(std::exchange(other.lock_name_, {})),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, {});
    fd_ = std::exchange(other.fd_, -1);
    lock_name_ = std::exchange(other.lock_name_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Best effort: the destructor has no one to tell that a temporary file stayed.
  if (!temp_name_.empty()) ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
  temp_name_.clear();
  let_go_of_name();
}

// The lock file goes only after the reserved file: a reserved file without one is a leftover.
void ReplacementFile::let_go_of_name() {
  if (!lock_name_.empty()) ::unlinkat(folder_.fd(), lock_name_.c_str(), 0);
  lock_name_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::expected<void, std::string> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(system_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) return std::unexpected(system_text(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> ReplacementFile::take_file(const std::filesystem::path& source) {
  if (temp_name_.empty() || fd_ >= 0) return std::unexpected(system_text(EBADF));
  // Through the held folder, never its path: a folder swapped for a link meanwhile is not
  // written through. The name was free when reserved; one planted there since is not replaced.
  if (::renameat2(AT_FDCWD, source.c_str(), folder_.fd(), temp_name_.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Another file system, or one that cannot rename without replacing: copied instead.
  if (errno != EXDEV && errno != EINVAL) return std::unexpected(system_text(errno));
  auto in = open_regular_file(AT_FDCWD, source.c_str());
  if (!in) return std::unexpected(system_text(in.error()));
  const int out = ::openat(folder_.fd(), temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return std::unexpected(system_text(errno));
  auto copied = copy_file_content(in->get(), std::nullopt, [out](std::uint64_t at, std::span<const std::uint8_t> piece) {
    return pwrite_all(out, at, piece);
  });
  int error = copied ? 0 : copied.error();
  // A delayed write error (a full disk on NFS) shows only here.
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) ::unlinkat(folder_.fd(), temp_name_.c_str(), 0);
  if (error != 0) return std::unexpected(system_text(error));
  return {};
}

std::expected<void, std::string> ReplacementFile::commit() {
  if (temp_name_.empty()) return std::unexpected(system_text(EBADF));
  if (fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    // A delayed write error shows only here.
    if (::close(fd) != 0) return std::unexpected(system_text(errno));
  }
  // Flushed through a descriptor of our own: a child that wrote the file has closed its own.
  // A link or anything but a regular file at the name is not what was written.
  {
    auto written = open_regular_file(folder_.fd(), temp_name_.c_str());
    if (!written) return std::unexpected(system_text(written.error()));
    if (::fsync(written->get()) != 0) return std::unexpected(system_text(errno));
  }
  if (::renameat(folder_.fd(), temp_name_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    // A sticky folder whose entry at the target is not this user's to replace.
    return std::unexpected(
        refusal_text(errno, fmt::format("cannot replace {}", (path_.parent_path() / name_).native())));
  }
  temp_name_.clear();
  let_go_of_name();

  flush_folder(folder_.fd());
  return {};
}

bool ReplacementFile::lies_in(const std::filesystem::path& folder) const {
  struct stat held {};
  struct stat now {};
  if (::fstat(folder_.fd(), &held) != 0 || ::stat(folder.c_str(), &now) != 0) return false;
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

}  // namespace platform
