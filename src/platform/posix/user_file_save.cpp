#include "platform/file_write.h"

#include <cerrno>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/path_walk.h"
#include "platform/posix/existing_file.h"
#include "platform/posix/file_pieces.h"
#include "platform/posix/kept_copy.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// Rewrites the hard-linked `file` in place once `backup` (in the folder `dir`) holds its whole
// old content; a write that fails midway puts that content back and removes the copy only when
// that succeeded.
int rewrite_in_place(const ExistingFile& file, int dir, const std::string& backup,
                     std::span<const std::uint8_t> bytes) {
  int error = 0;
  if (auto w = pwrite_all(file.fd, 0, bytes, kCopyPiece); !w) {
    error = w.error();
  } else if (::ftruncate(file.fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(file.fd) != 0) {
    error = errno;
  }
  if (error != 0) {
    const int old = ::openat(dir, backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (old < 0) return error;
    const int restored = copy_over(old, file.fd, static_cast<std::uint64_t>(file.st.st_size));
    ::close(old);
    if (restored != 0) return error;
  }
  ::unlinkat(dir, backup.c_str(), 0);
  flush_folder(dir);
  return error;
}

}  // namespace

std::expected<void, std::string> write_regular_file_atomically(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes) {
  auto fail = [](int error) -> std::expected<void, std::string> { return std::unexpected(save_error_text(error)); };
  auto end = walk_to_last_name(target, true);
  if (!end) return std::unexpected(end.error());
  const int dir = end->folder.fd();
  ExistingFile existing;
  auto opened = open_existing(dir, end->name, existing);
  if (!opened) return fail(opened.error());
  auto writer_at = [&]() -> std::expected<PathEnd, std::string> {
    auto folder = end->folder.duplicate();
    if (!folder) return std::unexpected(system_error_text(folder.error()));
    return PathEnd{std::move(*folder), end->folder_path, end->name};
  };
  if (!*opened) {
    auto at = writer_at();
    if (!at) return std::unexpected(at.error());
    auto writer = AtomicFileWriter::create_like(std::move(*at), nullptr, nullptr);
    if (!writer) return std::unexpected(writer.error());
    if (auto written = writer->append(bytes); !written) return written;
    return writer->commit();
  }
  // A save keeps the file's owner and mode, or writes into it in place: another user's file there
  // is one they could read the text from (or, with a hard link, a file of theirs elsewhere).
  if (auto allowed = check_shared_folder_rule(EntryUse::write_file, existing.st, dir, end->path()); !allowed) {
    return std::unexpected(allowed.error());
  }
  // A copy that an earlier write cut short left is put back first: the write below would
  // otherwise keep the cut text as its own copy, and leave that one behind.
  if (auto mended = mend_if_cut(*end, existing); !mended) return std::unexpected(mended.error());

  // The copy of the old content first; it takes the file's mode and owner before it holds
  // anything, as it is as private as the file.
  auto in_place = [&]() -> std::expected<void, std::string> {
    if (!existing.readable) return fail(EACCES);
    auto backup = kept_copy_name(end->name);
    if (!backup) return fail(backup.error());
    auto folder = end->folder.duplicate();
    if (!folder) return fail(folder.error());
    PathEnd copy_at{std::move(*folder), end->folder_path, *backup};
    auto copy = AtomicFileWriter::create_like(std::move(copy_at), &existing.st, nullptr);
    if (!copy) return std::unexpected(copy.error());
    // Held from before it has a name until the file is rewritten, so that a mend at another
    // touch of the file meanwhile leaves it alone; a kill lets it go.
    const int lock_fd = ::fcntl(copy->fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) return fail(errno);
    FileLock held(lock_fd);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
    auto copied = copy_file_content(existing.fd, std::nullopt, [&](std::uint64_t, std::span<const std::uint8_t> piece) {
      return copy->append_bytes(piece);
    });
    if (!copied) return fail(copied.error());
    existing.st.st_size = static_cast<off_t>(copy->size());
    if (auto committed = copy->commit(); !committed) return committed;
    // Without /proc the commit names a second file with the same content.
    struct stat locked {}, named {};
    if (::fstat(lock_fd, &locked) != 0 || ::fstatat(dir, backup->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errno);
    }
    if (locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) {
      const int relocked = ::openat(dir, backup->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (relocked < 0) return fail(errno);
      held = FileLock(relocked);
      if (::flock(relocked, LOCK_EX | LOCK_NB) != 0) return fail(errno);
    }
    if (const int e = rewrite_in_place(existing, dir, *backup, bytes); e != 0) return fail(e);
    return {};
  };
  if (existing.st.st_nlink > 1) return in_place();

  auto at = writer_at();
  if (!at) return std::unexpected(at.error());
  bool kept = false;
  auto writer = AtomicFileWriter::create_like(std::move(*at), &existing.st, &kept);
  if (!writer) return std::unexpected(writer.error());
  // A file whose group (or owner) this process may not give a new file keeps them only when
  // written where it is.
  if (!kept) {
    writer = std::unexpected(std::string());
    return in_place();
  }
  if (auto written = writer->append(bytes); !written) return written;
  return writer->commit();
}

}  // namespace platform
