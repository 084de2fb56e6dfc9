#include "platform/file_read.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {
namespace {

FileError error_of(FileErrorKind kind, int code) { return FileError{kind, system_error_text(code)}; }

// Linux transfers at most 0x7ffff000 bytes per read; larger requests come back short anyway.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;

}  // namespace

std::expected<FileReader, FileError> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(error_of(FileErrorKind::Open, errno));
  FileReader reader(fd, 0);  // closes the descriptor on every return below
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(error_of(FileErrorKind::Open, errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(error_of(FileErrorKind::NotRegular, EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileErrorKind::NotRegular, std::string(kNotRegularText)});
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(error_of(FileErrorKind::Open, errno));
  }
  reader.size_ = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return reader;
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  // A descriptor opened only for reading loses nothing when its close fails.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, FileError> FileReader::read_some(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), std::min(buffer.size(), kMaxRead));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(error_of(FileErrorKind::Read, errno));
  }
}

std::expected<std::size_t, FileError> FileReader::read_full(std::span<std::uint8_t> buffer) {
  std::size_t have = 0;
  while (have < buffer.size()) {
    auto got = read_some(buffer.subspan(have));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    have += *got;
  }
  return have;
}

std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::filesystem::path& path) {
  return read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::filesystem::path& path,
                                                                      std::uint64_t limit) {
  auto reader = FileReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  const FileError too_large{FileErrorKind::TooLarge, system_error_text(ENOMEM)};
  const FileError over_limit{FileErrorKind::TooLarge, system_error_text(EFBIG)};
  try {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t size = reader->size_at_open();
    if (size > limit) return std::unexpected(over_limit);
    if (size >= bytes.max_size() || size >= std::numeric_limits<std::size_t>::max()) return std::unexpected(too_large);
    // One byte beyond the size seen at open, so that reaching the end needs no second buffer.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    constexpr std::size_t kGrowth = std::size_t{1} << 20;
    std::size_t used = 0;
    for (;;) {
      if (used > limit) return std::unexpected(over_limit);
      if (used == bytes.size()) {
        // A file that grows while it is read (or one of /proc, reported as 0) grows the buffer
        // no further than one byte past the limit: enough to tell that it is over.
        const std::uint64_t room = limit - used;
        bytes.resize(used + static_cast<std::size_t>(std::min<std::uint64_t>(kGrowth, room) + 1));
      }
      auto got = reader->read_some(std::span(bytes).subspan(used));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      used += *got;
    }
    bytes.resize(used);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_large);
  } catch (const std::length_error&) {
    return std::unexpected(too_large);
  }
}

}  // namespace platform
