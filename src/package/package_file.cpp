#include "package/package_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/path_text.h"

namespace package {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Closes the descriptor on every path out of read_whole_file.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(system_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(system_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_text(EISDIR));
  try {
    std::vector<std::uint8_t> bytes;
    if (static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0)) >= bytes.max_size()) {
      return std::unexpected(system_text(EFBIG));
    }
    // One byte beyond the size seen by fstat, so that reaching the end needs no second buffer.
    // Reading goes on to the end rather than to that size: the file may change meanwhile, and
    // files of /proc report 0.
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kMaxRead = std::size_t{1} << 30;
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) bytes.resize(used + kChunk);
      const ssize_t got = ::read(file.fd, bytes.data() + used, std::min(bytes.size() - used, kMaxRead));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text(errno));
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_text(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(system_text(EFBIG));
  }
}

std::expected<std::vector<std::uint8_t>, std::string> read_package_file(std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(std::string("路径不是文件"));
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected("无法读取文件: " + bytes.error());
  return bytes;
}

std::string package_label(std::string_view path) {
  // The components as a path parser sees them: empty ones (repeated or trailing "/") vanish, and
  // "." counts only at the very start, where it is no name.
  std::string_view last;
  bool has_last = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      last = piece;
      has_last = true;
    }
    start = end + 1;
  }
  if (!has_last || last == ".." || !text::is_valid_utf8(last)) return "package";
  return std::string(last);
}

}  // namespace package
