#include "platform/file_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/path_walk.h"
#include "platform/random_bytes.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

namespace {

WriteProgressHook& progress_hook() {
  static WriteProgressHook hook;
  return hook;
}
bool& unnamed_unsupported() {
  static bool unsupported = false;
  return unsupported;
}
std::atomic<int>& background_flush_error() {
  static std::atomic<int> error{0};
  return error;
}

// The background flusher starts once this much has been written and is woken again after each
// further stretch as long. Smaller stretches only add flushes; much larger ones leave more for
// the last flush to wait for.
constexpr std::uint64_t kFlushEvery = std::uint64_t{16} << 20;

// Pieces of at most 64 MiB: Linux writes at most 0x7ffff000 bytes per call anyway, and smaller
// pieces let the progress seam see a write midway.
constexpr std::size_t kPiece = std::size_t{64} << 20;

// Closes the descriptor and removes the named temporary file from the folder `dir` unless the
// rename took it over.
struct TempFile {
  int dir = -1;  // not owned
  int fd = -1;
  std::string name;  // empty for an unnamed file, until it is linked in
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !name.empty()) ::unlinkat(dir, name.c_str(), 0);
  }
};

// A new name ".brisolet-{16 hex digits}.tmp".
std::expected<std::string, int> temp_name() {
  auto tag = random_name_tag();
  if (!tag) return std::unexpected(EIO);
  return fmt::format(".brisolet-{}.tmp", *tag);
}

// Creates the named temporary file in the folder `dir` exclusively: two runs writing into one
// folder never share one.
std::expected<void, int> open_named(int dir, TempFile& temp, int access = O_WRONLY) {
  temp.dir = dir;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = temp_name();
    if (!candidate) return std::unexpected(candidate.error());
    const int fd = ::openat(dir, candidate->c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.fd = fd;
      temp.name = std::move(*candidate);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Gives the finished unnamed file the name `at` in the folder `dir`. The descriptor's /proc
// entry is linked, which needs no privilege (AT_EMPTY_PATH would).
int link_unnamed(int fd, int dir, const std::string& at) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir, at.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Names the finished unnamed file: straight at the target when there is none (one atomic step),
// else under a temporary name that the caller renames over the target.
std::expected<bool, int> name_unnamed(TempFile& temp, int dir, const std::string& target) {
  temp.dir = dir;
  int error = link_unnamed(temp.fd, dir, target);
  if (error == 0) return true;  // in place already
  if (error != EEXIST) return std::unexpected(error);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = temp_name();
    if (!candidate) return std::unexpected(candidate.error());
    error = link_unnamed(temp.fd, dir, *candidate);
    if (error == 0) {
      temp.name = std::move(*candidate);
      return false;
    }
    if (error != EEXIST) return std::unexpected(error);
  }
  return std::unexpected(EEXIST);
}

void flush_folder(int dir) {
  // The new name is durable only once the folder's entry is on disk. The file is already in
  // place, so a folder that cannot be flushed is not a failure of the write. A handle opened
  // with O_PATH cannot be flushed itself.
  const int dir_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    (void)::close(dir_fd);
  }
}

// A file this long or longer that a commit replaces is let go on a thread of its own.
constexpr off_t kReleaseBehindFrom = off_t{16} << 20;

// Renames `from` over `to`; 0 or the errno. The file the rename replaces is freed when its
// last name goes, and freeing a long file takes the file system a while (about half a second
// for 1 GiB with online discard), so a long one is held open across the rename and let go on a
// thread of its own: the new file is in place without waiting for that.
int rename_over(int dir, const std::string& from, const std::string& to) {
  // O_PATH opens nothing behind the name (no device, no pipe) and follows no link.
  int held = ::openat(dir, to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held >= 0) {
    struct stat st {};
    if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < kReleaseBehindFrom) {
      ::close(std::exchange(held, -1));
    }
  }
  const int error = ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
  if (held >= 0) {
    try {
      std::thread([held] { ::close(held); }).detach();
    } catch (const std::exception&) {
      ::close(held);
    }
  }
  return error;
}

std::expected<void, int> pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                    std::size_t most = kPiece) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(most, bytes.size() - written);
    const ssize_t n = ::pwrite(fd, bytes.data() + written, piece, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    written += static_cast<std::size_t>(n);
    if (const auto& hook = progress_hook(); hook) hook(written);
  }
  return {};
}

std::expected<std::size_t, int> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t have = 0;
  while (have < into.size()) {
    const std::size_t piece = std::min(kPiece, into.size() - have);
    const ssize_t n = ::pread(fd, into.data() + have, piece, static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

// Gives the new file `fd` the mode of `like`, and its owner and group where the process may set
// them: only a privileged process gives a file to another user, but any may give it one of its
// own groups. The owner goes first, as a change of owner clears the set-id bits. Where the owner
// or group stays another, the file keeps only the owner's bits (the group and others that could
// read it are not those of `like`) and `kept` says so.
int take_attributes(int fd, const struct stat& like, bool* kept = nullptr) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
      if (errno != EPERM) return errno;
      if (now.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && errno != EPERM) {
        return errno;
      }
    }
    // What the file now has, whichever change was allowed.
    if (::fstat(fd, &now) != 0) return errno;
  }
  const bool same = now.st_uid == like.st_uid && now.st_gid == like.st_gid;
  if (kept != nullptr) *kept = same;
  return ::fchmod(fd, like.st_mode & (same ? 07777 : 0700)) == 0 ? 0 : errno;
}

// Copies the unnamed file's content into a new named one, for a system where the unnamed file
// cannot be linked (no /proc). Gives the named file's descriptor. The copy takes the unnamed
// file's mode and owner, which a safe save gave it.
std::expected<void, int> copy_to_named(int from, std::uint64_t size, int dir, TempFile& temp) {
  if (auto opened = open_named(dir, temp); !opened) return opened;
  struct stat like {};
  if (::fstat(from, &like) != 0) return std::unexpected(errno);
  if (const int e = take_attributes(temp.fd, like); e != 0) return std::unexpected(e);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    auto got = pread_full(from, at, std::span(buffer).first(want));
    if (!got) return std::unexpected(got.error());
    if (*got != want) return std::unexpected(EIO);
    if (auto w = pwrite_all(temp.fd, at, std::span(buffer).first(want)); !w) return w;
    at += want;
  }
  // The writes cleared the set-id bits that the copy took (see AtomicFileWriter::commit).
  if ((like.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(temp.fd, like.st_mode & 07777) != 0) {
    return std::unexpected(errno);
  }
  if (::fsync(temp.fd) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

// Flushes the writer's file to disk on a thread of its own each time the writer asks, while the
// writer goes on writing. Keeps the first failure: the system reports a failed write-back only
// once per open file, so a failure seen here would otherwise be lost to the flush in commit.
struct AtomicFileWriter::Flusher {
  explicit Flusher(int file) : fd(file) { thread = std::thread([this] { run(); }); }

  void request() {
    {
      const std::lock_guard lock(mutex);
      ++requested;
    }
    wake.notify_one();
  }

  // Waits for a flush under way and stops; the first failure's errno, or 0.
  int finish() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_one();
    thread.join();
    return error;
  }

  void run() {
    std::unique_lock lock(mutex);
    std::uint64_t served = 0;
    for (;;) {
      wake.wait(lock, [&] { return stop || requested != served; });
      if (stop) return;
      served = requested;
      lock.unlock();
      const int injected = background_flush_error().load();
      const int failed = injected != 0 ? injected : ::fdatasync(fd) == 0 ? 0 : errno;
      lock.lock();
      if (failed != 0 && error == 0) error = failed;
    }
  }

  int fd;
  std::mutex mutex;
  std::condition_variable wake;
  std::uint64_t requested = 0;
  bool stop = false;
  int error = 0;
  std::thread thread;
};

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
  if (held >= 0 && ::fstat(held, &existing) == 0 && !S_ISDIR(existing.st_mode)) {
    // The new file would take the earlier one's owner and mode, or (in a sticky folder) fail to
    // replace it only at the commit, after the whole output was written.
    const EntryUse use = S_ISLNK(existing.st_mode) ? EntryUse::replace_link : EntryUse::write_file;
    if (auto allowed = check_shared_folder_rule(use, existing, end->folder.fd(), end->path()); !allowed) {
      ::close(held);
      return std::unexpected(allowed.error());
    }
  }
  auto writer = create_like(std::move(*end), held, nullptr);
  if (held >= 0) ::close(held);
  return writer;
}

std::expected<AtomicFileWriter, std::string> AtomicFileWriter::create_like(PathEnd at, int like, bool* kept) {
  if (kept != nullptr) *kept = true;
  AtomicFileWriter writer;
  writer.shown_ = at.path();
  writer.folder_ = std::move(at.folder);
  writer.name_ = std::move(at.name);
  const int dir = writer.folder_.fd();
  const auto folder_refused = [&](int error) {
    return std::unexpected(refusal_text(error, fmt::format("cannot write into the folder {}", at.folder_path.native())));
  };
  writer.fd_ = unnamed_unsupported() ? -1 : ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (writer.fd_ < 0) {
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (!unnamed_unsupported() && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
      return folder_refused(errno);
    }
    TempFile temp;
    if (auto opened = open_named(dir, temp, O_RDWR); !opened) return folder_refused(opened.error());
    writer.fd_ = std::exchange(temp.fd, -1);
    writer.temp_name_ = std::exchange(temp.name, {});
  }
  struct stat replaced {};
  if (like < 0 || ::fstat(like, &replaced) != 0 || !S_ISREG(replaced.st_mode)) return writer;
  // Before the content: a named temporary file is visible in the folder while it is written.
  if (const int e = take_attributes(writer.fd_, replaced, kept); e != 0) return std::unexpected(system_error_text(e));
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
  // In stretches, so that the flusher follows a long piece while it is written.
  while (!bytes.empty()) {
    const auto stretch = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kFlushEvery)));
    if (auto w = pwrite_all(fd_, size_, stretch); !w) return std::unexpected(system_error_text(w.error()));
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

void set_write_progress_hook_for_testing(WriteProgressHook hook) { progress_hook() = std::move(hook); }
void set_unnamed_files_unsupported_for_testing(bool unsupported) { unnamed_unsupported() = unsupported; }
void set_background_flush_error_for_testing(int error) { background_flush_error() = error; }

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes) {
  auto writer = AtomicFileWriter::create(target);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->append(bytes); !written) return written;
  return writer->commit();
}

namespace {

// The text of a save's failure: the system's, or the one of a target that is no regular file.
std::string save_error_text(int error) {
  return error == 0 ? std::string("Not a regular file") : system_error_text(error);
}

// The existing file a save replaces, opened for writing so that the system's own check says
// whether this process may change it at all (a rename needs only the folder's permission).
struct ExistingFile {
  int fd = -1;
  bool readable = false;
  struct stat st {};
  ExistingFile() = default;
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;
  ~ExistingFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file `name` in the folder `dir`; false when there is none. O_NONBLOCK and
// O_NOFOLLOW: what took the file's place since it was looked at (a pipe, a link) is neither
// waited on nor followed.
std::expected<bool, int> open_existing(int dir, const std::string& name, ExistingFile& file) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file.fd = ::openat(dir, name.c_str(), O_RDWR | kFlags);
  file.readable = file.fd >= 0;
  if (file.fd < 0 && errno == EACCES) file.fd = ::openat(dir, name.c_str(), O_WRONLY | kFlags);
  if (file.fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(errno);
  }
  if (::fstat(file.fd, &file.st) != 0) return std::unexpected(errno);
  if (S_ISDIR(file.st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(file.st.st_mode)) return std::unexpected(0);
  return true;
}

// Pieces of the copy and of the rewrite in place; the progress seam sees each.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Beside the file and named after it, so that a user who finds it after a killed write knows
// what it holds, and the mend at the next touch finds it; the random tag keeps it from taking any
// other file's name. Room for the tag within a name's 255 bytes.
std::string kept_copy_stem(const std::string& file) { return file.substr(0, 200) + ".brisolet-"; }
constexpr std::string_view kKeptCopySuffix = ".backup";

std::expected<std::string, int> backup_name(const std::string& file) {
  auto tag = random_name_tag();
  if (!tag) return std::unexpected(EIO);
  return fmt::format("{}{}{}", kept_copy_stem(file), *tag, kKeptCopySuffix);
}

bool is_kept_copy_name(std::string_view entry, const std::string& stem) {
  if (!entry.starts_with(stem) || !entry.ends_with(kKeptCopySuffix)) return false;
  return is_random_name_tag(entry.substr(stem.size(), entry.size() - stem.size() - kKeptCopySuffix.size()));
}

// The names in the folder `dir` of the kept copies of its file `file`. A folder that this
// process may not list shows none.
std::expected<std::vector<std::string>, int> kept_copy_names(int dir, const std::string& file) {
  std::vector<std::string> names;
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) {
    if (errno == EACCES) return names;
    return std::unexpected(errno);
  }
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    const int error = errno;
    ::close(listed);
    return std::unexpected(error);
  }
  const std::string stem = kept_copy_stem(file);
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (is_kept_copy_name(entry->d_name, stem)) names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(entries);
  if (error != 0) return std::unexpected(error);
  std::ranges::sort(names);
  return names;
}

// A kept copy that no write holds any longer: the copy's lock (flock) is held by the write that
// made it until the file is rewritten, and by the mend that puts it back.
struct KeptCopy {
  std::string name;
  int fd = -1;  // reads the copy; owned by `lock`
  FileLock lock;
  std::uint64_t size = 0;
};

// The kept copies of the file `file` (its fstat `st`) in the folder `dir` that no one holds: a
// regular file of the file's owner or of this process's user, which the rule for shared folders
// trusts. One that is held belongs to a write under way, which the mend leaves alone.
std::expected<std::vector<KeptCopy>, int> unheld_kept_copies(int dir, const std::vector<std::string>& names,
                                                             const struct stat& file,
                                                             const std::filesystem::path& folder_path) {
  std::vector<KeptCopy> copies;
  for (const auto& name : names) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    FileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    if (st.st_uid != file.st_uid && st.st_uid != ::geteuid()) continue;
    if (!check_shared_folder_rule(EntryUse::write_file, st, dir, folder_path / name)) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;
      return std::unexpected(errno);
    }
    // Still the copy by that name, not one a mend put back and removed meanwhile.
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev) {
      continue;
    }
    copies.push_back(KeptCopy{name, fd, std::move(lock), static_cast<std::uint64_t>(st.st_size)});
  }
  return copies;
}

// Copies `size` bytes from `from` to `to` from the start, then cuts `to` there and flushes it.
int copy_in_place(int from, int to, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kCopyPiece);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    auto got = pread_full(from, at, std::span(buffer).first(want));
    if (!got) return got.error();
    if (*got != want) return EIO;
    if (auto w = pwrite_all(to, at, std::span(buffer).first(want)); !w) return w.error();
    at += want;
  }
  if (::ftruncate(to, static_cast<off_t>(size)) != 0) return errno;
  return ::fsync(to) == 0 ? 0 : errno;
}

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
    const int restored = copy_in_place(old, file.fd, static_cast<std::uint64_t>(file.st.st_size));
    ::close(old);
    if (restored != 0) return error;
  }
  ::unlinkat(dir, backup.c_str(), 0);
  flush_folder(dir);
  return error;
}

// Puts back the text of the kept copy that a rewrite in place cut short left beside the file
// `existing`, reached as `end`, and removes the copy (see mend_cut_rewrite).
std::expected<std::optional<std::string>, std::string> mend_kept_copy(const PathEnd& end, ExistingFile& existing,
                                                                      const std::vector<std::string>& names) {
  const int dir = end.folder.fd();
  auto copies = unheld_kept_copies(dir, names, existing.st, end.folder_path);
  if (!copies) return std::unexpected(system_error_text(copies.error()));
  if (copies->empty()) return std::nullopt;
  const std::string file = end.path().native();
  if (copies->size() > 1) {
    std::string listed;
    for (const auto& copy : *copies) listed += (listed.empty() ? "" : ", ") + (end.folder_path / copy.name).native();
    return fmt::format(
        "left {} as it is beside {} copies of earlier texts that writes cut short left ({}): which of them holds the "
        "text to keep is not known",
        file, copies->size(), listed);
  }
  const KeptCopy& copy = copies->front();
  const std::string copy_path = (end.folder_path / copy.name).native();
  if (const int e = copy_in_place(copy.fd, existing.fd, copy.size); e != 0) {
    return std::unexpected(fmt::format("could not restore {} from {}: {}", file, copy_path, system_error_text(e)));
  }
  if (::unlinkat(dir, copy.name.c_str(), 0) != 0) {
    return std::unexpected(fmt::format("could not remove {}: {}", copy_path, system_error_text(errno)));
  }
  flush_folder(dir);
  if (::fstat(existing.fd, &existing.st) != 0) return std::unexpected(system_error_text(errno));
  return fmt::format("restored {} from {}, the copy of its earlier text that a write cut short left beside it", file,
                     copy_path);
}

// mend_kept_copy for the file at `end`, which the rule for shared folders lets this process
// write into, when kept copies of it lie beside it.
std::expected<std::optional<std::string>, std::string> mend_if_cut(const PathEnd& end, ExistingFile& existing) {
  auto names = kept_copy_names(end.folder.fd(), end.name);
  if (!names) return std::unexpected(system_error_text(names.error()));
  if (names->empty()) return std::nullopt;
  return mend_kept_copy(end, existing, *names);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> mend_cut_rewrite(const std::filesystem::path& path) {
  auto end = walk_to_last_name(path, true);
  if (!end) return std::unexpected(end.error());
  // Most files have none: the folder is listed before the file is opened for writing, which
  // this process may not do with a file it only reads.
  auto names = kept_copy_names(end->folder.fd(), end->name);
  if (!names) return std::unexpected(system_error_text(names.error()));
  if (names->empty()) return std::nullopt;
  ExistingFile existing;
  auto opened = open_existing(end->folder.fd(), end->name, existing);
  if (!opened) return std::unexpected(save_error_text(opened.error()));
  if (!*opened) return std::nullopt;
  if (auto allowed = check_shared_folder_rule(EntryUse::write_file, existing.st, end->folder.fd(), end->path());
      !allowed) {
    return std::unexpected(allowed.error());
  }
  return mend_kept_copy(*end, existing, *names);
}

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
    auto writer = AtomicFileWriter::create_like(std::move(*at), -1, nullptr);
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
    auto backup = backup_name(end->name);
    if (!backup) return fail(backup.error());
    auto folder = end->folder.duplicate();
    if (!folder) return fail(folder.error());
    PathEnd copy_at{std::move(*folder), end->folder_path, *backup};
    auto copy = AtomicFileWriter::create_like(std::move(copy_at), existing.fd, nullptr);
    if (!copy) return std::unexpected(copy.error());
    // Held from before it has a name until the file is rewritten, so that a mend at another
    // touch of the file meanwhile leaves it alone; a kill lets it go.
    const int lock_fd = ::fcntl(copy->fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) return fail(errno);
    FileLock held(lock_fd);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
    std::vector<std::uint8_t> buffer(kCopyPiece);
    for (;;) {
      auto got = pread_full(existing.fd, copy->size(), buffer);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (auto w = copy->append(std::span(buffer).first(*got)); !w) return w;
    }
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
  auto writer = AtomicFileWriter::create_like(std::move(*at), existing.fd, &kept);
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
