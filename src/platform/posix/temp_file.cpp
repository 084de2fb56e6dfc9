/*
 * Creates temporary files in a folder given by descriptor and gives unnamed ones a name. A file is
 * either named from its creation, or stays unnamed until it is linked into the folder once
 * finished. TempFile carries the descriptor, folder and name through these steps, and its
 * destructor closes the file and removes the name unless told to keep it.
 */
#include "platform/posix/temp_file.h"

#include <cerrno>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/posix/file_attributes.h"
#include "platform/posix/file_pieces.h"
#include "platform/posix/fresh_name.h"

namespace platform {

namespace {

// Gives the finished unnamed file the name `at` in the folder `dir`. The descriptor's /proc
// entry is linked, which needs no privilege (AT_EMPTY_PATH would).
int link_unnamed(int fd, int dir, const std::string& at) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir, at.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

std::string temp_name(const std::string& tag) { return fmt::format(".brisolet-{}.tmp", tag); }

// The folder descriptor is only borrowed: it stays open here, and must outlive this object for the
// unlink to work.
TempFile::~TempFile() {
  if (fd >= 0) ::close(fd);
  if (!keep && !name.empty()) ::unlinkat(dir, name.c_str(), 0);
}

bool& unnamed_files_unsupported() {
  static bool unsupported = false;
  return unsupported;
}

void set_unnamed_files_unsupported_for_testing(bool unsupported) { unnamed_files_unsupported() = unsupported; }

std::expected<void, int> open_named(int dir, TempFile& temp, int access) {
  temp.dir = dir;
  return take_fresh_name<int>([&](const std::string& tag) -> std::expected<bool, int> {
    std::string candidate = temp_name(tag);
    const int fd = ::openat(dir, candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? std::expected<bool, int>(false) : std::unexpected(errno);
    // Recorded only once the exclusive create has succeeded, so the destructor never unlinks a
    // file that another writer made.
    temp.fd = fd;
    temp.name = std::move(candidate);
    return true;
  });
}

// True means the file already stands at `target`. False means the target exists, which linkat does
// not replace: the file then has a temporary name in `temp.name`, still to be renamed over it.
std::expected<bool, int> name_unnamed(TempFile& temp, int dir, const std::string& target) {
  temp.dir = dir;
  const int error = link_unnamed(temp.fd, dir, target);
  if (error == 0) return true;  // in place already
  if (error != EEXIST) return std::unexpected(error);
  auto named = take_fresh_name<int>([&](const std::string& tag) -> std::expected<bool, int> {
    std::string candidate = temp_name(tag);
    const int linked = link_unnamed(temp.fd, dir, candidate);
    if (linked != 0) return linked == EEXIST ? std::expected<bool, int>(false) : std::unexpected(linked);
    temp.name = std::move(candidate);
    return true;
  });
  if (!named) return std::unexpected(named.error());
  return false;
}

// On failure `temp` keeps its descriptor and name, so its destructor removes the partial copy.
std::expected<void, int> copy_to_named(int from, std::uint64_t size, int dir, TempFile& temp) {
  if (auto opened = open_named(dir, temp, O_WRONLY); !opened) return opened;
  struct stat like {};
  if (::fstat(from, &like) != 0) return std::unexpected(errno);
  if (const int e = take_attributes(temp.fd, like); e != 0) return std::unexpected(e);
  auto copied = copy_file_content(from, size, [&](std::uint64_t at, std::span<const std::uint8_t> piece) {
    return pwrite_all(temp.fd, at, piece);
  });
  if (!copied) return std::unexpected(copied.error());
  // The writes cleared the set-id bits that the copy took (see AtomicFileWriter::commit).
  if ((like.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(temp.fd, like.st_mode & 07777) != 0) {
    return std::unexpected(errno);
  }
  // Last, so that the flush covers the content and the restored mode alike.
  if (::fsync(temp.fd) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace platform
