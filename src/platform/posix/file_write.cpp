#include "platform/file_write.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/random_bytes.h"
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

// Pieces of at most 64 MiB: Linux writes at most 0x7ffff000 bytes per call anyway, and smaller
// pieces let the progress seam see a write midway.
constexpr std::size_t kPiece = std::size_t{64} << 20;

// Closes the descriptor and removes the named temporary file unless the rename took it over.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;  // empty for an unnamed file, until it is linked in
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(kPiece, bytes.size() - written);
    const ssize_t n = ::write(fd, bytes.data() + written, piece);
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

// A new name ".brisolet-{16 hex digits}.tmp" in `folder`.
std::expected<std::filesystem::path, int> temp_name(const std::filesystem::path& folder) {
  std::array<std::uint8_t, 8> tag{};
  if (!random_bytes(tag)) return std::unexpected(EIO);
  return folder / fmt::format(".brisolet-{:02x}.tmp", fmt::join(tag, ""));
}

// Creates the named temporary file exclusively: two runs writing into one folder never share one.
std::expected<void, int> open_named(const std::filesystem::path& folder, TempFile& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = temp_name(folder);
    if (!candidate) return std::unexpected(candidate.error());
    const int fd = ::open(candidate->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = std::move(*candidate);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Gives the finished unnamed file the name `at`. The descriptor's /proc entry is linked, which
// needs no privilege (AT_EMPTY_PATH would).
int link_unnamed(int fd, const std::filesystem::path& at) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, at.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Names the finished unnamed file: straight at the target when there is none (one atomic step),
// else under a temporary name that the caller renames over the target.
std::expected<bool, int> name_unnamed(TempFile& temp, const std::filesystem::path& folder,
                                      const std::filesystem::path& target) {
  int error = link_unnamed(temp.fd, target);
  if (error == 0) return true;  // in place already
  if (error != EEXIST) return std::unexpected(error);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = temp_name(folder);
    if (!candidate) return std::unexpected(candidate.error());
    error = link_unnamed(temp.fd, *candidate);
    if (error == 0) {
      temp.path = std::move(*candidate);
      return false;
    }
    if (error != EEXIST) return std::unexpected(error);
  }
  return std::unexpected(EEXIST);
}

void flush_folder(const std::filesystem::path& folder) {
  // The new name is durable only once the folder's entry is on disk. The file is already in
  // place, so a folder that cannot be flushed is not a failure of the write.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    (void)::close(dir_fd);
  }
}

std::expected<void, int> write_through_named(const std::filesystem::path& folder, const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes) {
  TempFile temp;
  if (auto opened = open_named(folder, temp); !opened) return opened;
  if (auto written = write_all(temp.fd, bytes); !written) return written;
  if (::fsync(temp.fd) != 0) return std::unexpected(errno);
  if (::close(std::exchange(temp.fd, -1)) != 0) return std::unexpected(errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  temp.keep = true;
  return {};
}

// Fails with an error number, or with 0 when the folder's file system has no unnamed files.
std::expected<void, int> write_through_unnamed(const std::filesystem::path& folder, const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  TempFile temp;
  temp.fd = unnamed_unsupported() ? -1 : ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (temp.fd < 0) {
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (unnamed_unsupported() || errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return std::unexpected(0);
    return std::unexpected(errno);
  }
  if (auto written = write_all(temp.fd, bytes); !written) return written;
  if (::fsync(temp.fd) != 0) return std::unexpected(errno);
  auto named = name_unnamed(temp, folder, target);
  if (!named) {
    // Without /proc the unnamed file cannot be linked; the named way still works.
    if (named.error() == ENOENT || named.error() == EPERM) return std::unexpected(0);
    return std::unexpected(named.error());
  }
  if (::close(std::exchange(temp.fd, -1)) != 0) return std::unexpected(errno);
  if (!*named) {
    if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  }
  temp.keep = true;
  return {};
}

}  // namespace

void set_write_progress_hook_for_testing(WriteProgressHook hook) { progress_hook() = std::move(hook); }
void set_unnamed_files_unsupported_for_testing(bool unsupported) { unnamed_unsupported() = unsupported; }

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return std::unexpected(system_error_text(EISDIR));

  auto written = write_through_unnamed(folder, target, bytes);
  if (!written && written.error() == 0) written = write_through_named(folder, target, bytes);
  if (!written) return std::unexpected(system_error_text(written.error()));
  flush_folder(folder);
  return {};
}

}  // namespace platform
