#include "platform/file_write.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/path_walk.h"
#include "platform/posix/background_flusher.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/file_pieces.h"
#include "platform/posix/release_behind.h"
#include "platform/posix/temp_file.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// The background flusher starts once this much has been written and is woken again after each
// further stretch as long. Smaller stretches only add flushes; much larger ones leave more for
// the last flush to wait for.
constexpr std::uint64_t kFlushEvery = std::uint64_t{16} << 20;

}  // namespace

AtomicFileWriter::AtomicFileWriter() = default;

void AtomicFileWriter::written_up_to(std::uint64_t end) {
  if (end < flush_from_ + kFlushEvery) return;
  flush_from_ = end;
  if (!flusher_) {
    try {
      flusher_ = std::make_unique<Flusher>(fd_);
    } catch (const std::exception&) {
      return;  // no thread to be had: the flush in commit does all of it, as for a small file
    }
  }
  flusher_->request();
}

int AtomicFileWriter::stop_flushing() {
  if (!flusher_) return 0;
  const int error = flusher_->finish();
  flusher_.reset();
  return error;
}

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create(const std::filesystem::path& target) {
  auto end = walk_to_last_name(target, false);
  if (!end) return std::unexpected(end.error());
  // O_PATH opens nothing behind the name (no device, no pipe) and, with O_NOFOLLOW, gives a link
  // itself, which is no regular file: the new file then has nothing to take from.
  const int held = ::openat(end->folder.fd(), end->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat existing {};
  const bool exists = held >= 0 && ::fstat(held, &existing) == 0;
  if (exists && !S_ISDIR(existing.st_mode)) {
    // The new file would take the earlier one's owner and mode, or (in a sticky folder) fail to
    // replace it only at the commit, after the whole output was written.
    const EntryUse use = S_ISLNK(existing.st_mode) ? EntryUse::replace_link : EntryUse::write_file;
    if (auto allowed = check_shared_folder_rule(use, existing, end->folder.fd(), end->path()); !allowed) {
      ::close(held);
      return std::unexpected(allowed.error());
    }
  }
  if (held >= 0) ::close(held);
  return create_like(std::move(*end), exists ? &existing : nullptr, nullptr);
}

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create_like(PathEnd at, const struct stat* like,
                                                                           bool* kept) {
  if (kept != nullptr) *kept = true;
  AtomicFileWriter writer;
  writer.shown_ = at.path();
  writer.folder_ = std::move(at.folder);
  writer.name_ = std::move(at.name);
  const int dir = writer.folder_.fd();
  const auto folder_refused = [&](int error) {
    return std::unexpected(refusal_text(error, fmt::format("cannot write into the folder {}", at.folder_path.native())));
  };
  writer.fd_ = unnamed_files_unsupported() ? -1 : ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (writer.fd_ < 0) {
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (!unnamed_files_unsupported() && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
      return folder_refused(errno);
    }
    TempFile temp;
    if (auto opened = open_named(dir, temp, O_RDWR); !opened) return folder_refused(opened.error());
    writer.fd_ = std::exchange(temp.fd, -1);
    writer.temp_name_ = std::exchange(temp.name, {});
  }
  if (like == nullptr || !S_ISREG(like->st_mode)) return writer;
  // Before the content: a named temporary file is visible in the folder while it is written.
  if (const int e = take_attributes(writer.fd_, *like, kept); e != 0) return std::unexpected(system_error_text(e));
  struct stat given {};
  if (::fstat(writer.fd_, &given) != 0) return std::unexpected(system_error_text(errno));
  if ((given.st_mode & (S_ISUID | S_ISGID)) != 0) writer.set_id_mode_ = given.st_mode & 07777;
  return writer;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : shown_(std::move(other.shown_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      flush_from_(other.flush_from_),
      set_id_mode_(other.set_id_mode_),
      flusher_(std::move(other.flusher_)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    discard();
    shown_ = std::move(other.shown_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temp_name_ = std::exchange(other.temp_name_, {});
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    flush_from_ = other.flush_from_;
    set_id_mode_ = other.set_id_mode_;
    flusher_ = std::move(other.flusher_);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  (void)stop_flushing();
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_name_.empty()) ::unlinkat(folder_.fd(), std::exchange(temp_name_, {}).c_str(), 0);
}

std::expected<void, std::string> AtomicFileWriter::append(std::span<const std::uint8_t> bytes) {
  if (auto appended = append_bytes(bytes); !appended) return std::unexpected(system_error_text(appended.error()));
  return {};
}

std::expected<void, int> AtomicFileWriter::append_bytes(std::span<const std::uint8_t> bytes) {
  // In stretches, so that the flusher follows a long piece while it is written.
  while (!bytes.empty()) {
    const auto stretch = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kFlushEvery)));
    if (auto w = pwrite_all(fd_, size_, stretch); !w) return w;
    size_ += stretch.size();
    written_up_to(size_);
    bytes = bytes.subspan(stretch.size());
  }
  return {};
}

std::expected<void, std::string> AtomicFileWriter::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (auto w = pwrite_all(fd_, offset, bytes); !w) return std::unexpected(system_error_text(w.error()));
  // Only a write past the end changes the size, so writers over parts already written (on
  // several threads) only read it.
  if (offset + bytes.size() > size_) {
    size_ = offset + bytes.size();
    written_up_to(size_);
  }
  return {};
}

std::expected<std::size_t, std::string> AtomicFileWriter::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  auto got = pread_full(fd_, offset, into);
  if (!got) return std::unexpected(system_error_text(got.error()));
  return *got;
}

std::expected<void, std::string> AtomicFileWriter::commit() {
  auto fail = [this](int error) -> std::expected<void, std::string> {
    discard();
    return std::unexpected(system_error_text(error));
  };
  // A folder that takes no new name from this user, or a sticky one whose entry at the target is
  // not this user's to replace.
  auto refused = [this](int error, const std::filesystem::path& what) -> std::expected<void, std::string> {
    discard();
    const bool target = what == shown_;
    return std::unexpected(
        refusal_text(error, fmt::format("cannot {} {}", target ? "replace" : "write into the folder", what.native())));
  };
  const std::filesystem::path target = shown_;
  const std::filesystem::path folder = shown_.parent_path();
  if (fd_ < 0) return fail(EBADF);
  if (set_id_mode_ != 0 && ::fchmod(fd_, set_id_mode_) != 0) return fail(errno);
  const int flushed = ::fsync(fd_) == 0 ? 0 : errno;
  const int flushed_behind = stop_flushing();
  if (flushed != 0) return fail(flushed);
  if (flushed_behind != 0) return fail(flushed_behind);
  const int dir = folder_.fd();
  if (temp_name_.empty()) {
    TempFile temp;
    temp.fd = std::exchange(fd_, -1);
    auto named = name_unnamed(temp, dir, name_);
    if (!named && (named.error() == ENOENT || named.error() == EPERM)) {
      // Without /proc the unnamed file cannot be linked: its content goes to a named one.
      TempFile copy;
      if (auto copied = copy_to_named(temp.fd, size_, dir, copy); !copied) {
        return refused(copied.error(), folder);
      }
      if (::close(std::exchange(copy.fd, -1)) != 0) return fail(errno);
      if (const int e = rename_over(dir, copy.name, name_); e != 0) return refused(e, target);
      copy.keep = true;
    } else if (!named) {
      return refused(named.error(), folder);
    } else {
      if (::close(std::exchange(temp.fd, -1)) != 0) return fail(errno);
      if (!*named) {
        if (const int e = rename_over(dir, temp.name, name_); e != 0) return refused(e, target);
      }
      temp.keep = true;
    }
  } else {
    if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
    if (const int e = rename_over(dir, temp_name_, name_); e != 0) return refused(e, target);
    temp_name_.clear();
  }
  flush_folder(dir);
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes) {
  auto writer = AtomicFileWriter::create(target);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->append(bytes); !written) return written;
  return writer->commit();
}

}  // namespace platform
