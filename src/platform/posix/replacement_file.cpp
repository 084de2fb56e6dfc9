#include "platform/replacement_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/path_walk.h"
#include "platform/posix/owner_process.h"
#include "platform/random_bytes.h"
#include "platform/system_error.h"

namespace platform {

namespace {

std::string system_text(int code) { return system_error_text(code); }

// Walks to the target's folder (platform/path_walk.h: a link above it that another user planted
// in a shared folder is refused). A folder at the target cannot be replaced by a file; refusing it
// up front spares writing a whole file that the rename would then refuse.
std::expected<PathEnd, std::string> target_end(const std::filesystem::path& target) {
  auto end = walk_to_last_name(target, false);
  if (!end) return end;
  struct stat info {};
  if (::fstatat(end->folder.fd(), end->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(system_text(EISDIR));
  }
  return end;
}

std::string temp_name(const std::string& tag) { return fmt::format(".brisolet-{}.tmp", tag); }

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& target) {
  auto end = target_end(target);
  if (!end) return std::unexpected(end.error());
  // Random names, created exclusively: two writers into one folder never share a file.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tag = random_name_tag();
    if (!tag) return std::unexpected(tag.error());
    auto candidate = temp_name(*tag);
    const int fd = ::openat(end->folder.fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ReplacementFile(std::move(*end), std::move(candidate), target, fd);
    if (errno != EEXIST) return std::unexpected(system_text(errno));
  }
  return std::unexpected(system_text(EEXIST));
}

std::expected<ReplacementFile, std::string> ReplacementFile::reserve(const std::filesystem::path& target) {
  auto end = target_end(target);
  if (!end) return std::unexpected(end.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tag = random_name_tag();
    if (!tag) return std::unexpected(tag.error());
    // The child writes the file where our guard cannot remove it if we are killed; the process id
    // in its name lets a later run tell it from the file of a run still going.
    auto candidate = temp_name(fmt::format("{}-{}", ::getpid(), *tag));
    struct stat info {};
    if (::fstatat(end->folder.fd(), candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return ReplacementFile(std::move(*end), std::move(candidate), target, -1);
      return std::unexpected(system_text(errno));
    }
  }
  return std::unexpected(system_text(EEXIST));
}

ReplacementFile::ReplacementFile(PathEnd end, std::string temp_name, std::filesystem::path target, int fd)
    : path_(end.folder_path / temp_name),
      target_(std::move(target)),
      folder_(std::move(end.folder)),
      name_(std::move(end.name)),
      temp_name_(std::move(temp_name)),
      fd_(fd) {}

std::size_t ReplacementFile::remove_stale_reserved(const std::filesystem::path& folder) {
  return remove_entries_of_ended_processes(folder, ".brisolet", ".tmp", S_IFREG);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    target_ = std::move(other.target_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, {});
    fd_ = std::exchange(other.fd_, -1);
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

std::expected<void, std::string> ReplacementFile::commit() {
  if (temp_name_.empty()) return std::unexpected(system_text(EBADF));
  if (fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    // A delayed write error shows only here.
    if (::close(fd) != 0) return std::unexpected(system_text(errno));
  }
  // Flushed through a descriptor of our own: a child that wrote the file has closed its own.
  // A link or anything but a regular file at the name is not what was written.
  const int fd = ::openat(folder_.fd(), temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if (::fsync(fd) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error != 0) return std::unexpected(system_text(error));
  if (::renameat(folder_.fd(), temp_name_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    return std::unexpected(system_text(errno));
  }
  temp_name_.clear();

  // The rename is durable only once the folder's entry is on disk. The file is already in place,
  // so a folder that cannot be flushed is not a failure of the write.
  const int dir_fd = ::openat(folder_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace platform
