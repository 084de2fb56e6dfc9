#include "platform/file_write.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace platform {

namespace {

std::string system_text(int error) { return std::strerror(error); }

// Closes the descriptor and removes the temporary file unless the rename took it over.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Linux writes at most 0x7ffff000 bytes per call; larger requests come back short.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return std::unexpected(system_text(EISDIR));

  // Random names, created exclusively: two runs writing into one folder never share a file.
  std::random_device entropy;
  TempFile temp;
  for (int attempt = 0; attempt < 16 && temp.fd < 0; ++attempt) {
    const auto tag = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
    std::filesystem::path candidate = folder / fmt::format(".brisolet-{:016x}.tmp", tag);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = std::move(candidate);
    } else if (errno != EEXIST) {
      return std::unexpected(system_text(errno));
    }
  }
  if (temp.fd < 0) return std::unexpected(system_text(EEXIST));

  if (auto written = write_all(temp.fd, bytes); !written) return std::unexpected(system_text(written.error()));
  if (::fsync(temp.fd) != 0) return std::unexpected(system_text(errno));
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(system_text(errno));
  temp.keep = true;

  // The rename is durable only once the folder's entry is on disk. The file is already in place,
  // so a folder that cannot be flushed is not a failure of the write.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace platform
