#include "platform/posix/file_pieces.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/io_buffer.h"

namespace platform {

WriteProgressHook& write_progress_hook() {
  static WriteProgressHook hook;
  return hook;
}

void set_write_progress_hook_for_testing(WriteProgressHook hook) { write_progress_hook() = std::move(hook); }

namespace {

// Moves `total` bytes in calls of at most `most` each: `call(done, piece)` gives what one read or
// write moved, 0 at the end of the file, or -1 with errno set (EINTR calls again). Gives the
// count moved; a write that moves nothing (`zero_is_end` false) fails with EIO.
template <class Call>
std::expected<std::size_t, int> in_pieces(std::size_t total, std::size_t most, bool zero_is_end, Call call) {
  std::size_t done = 0;
  while (done < total) {
    const ssize_t n = call(done, std::min(most, total - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) {
      if (zero_is_end) break;
      return std::unexpected(EIO);
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::expected<void, int> pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                    std::size_t most) {
  auto written = in_pieces(bytes.size(), most, false, [&](std::size_t done, std::size_t piece) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, piece, static_cast<off_t>(offset + done));
    if (const auto& hook = write_progress_hook(); n > 0 && hook) hook(done + static_cast<std::size_t>(n));
    return n;
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<std::size_t, int> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  return in_pieces(into.size(), kPiece, true, [&](std::size_t done, std::size_t piece) {
    return ::pread(fd, into.data() + done, piece, static_cast<off_t>(offset + done));
  });
}

std::expected<std::uint64_t, int> copy_file_content(int from, std::optional<std::uint64_t> size,
                                                    const CopyPieceSink& put) {
  IoBuffer buffer(kCopyPiece);
  std::uint64_t at = 0;
  while (!size || at < *size) {
    const std::size_t want =
        size ? static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - at)) : buffer.size();
    auto got = pread_full(from, at, buffer.span().first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0 && !size) break;
    if (size && *got != want) return std::unexpected(EIO);
    if (auto placed = put(at, buffer.span().first(*got)); !placed) return std::unexpected(placed.error());
    at += *got;
  }
  return at;
}

void flush_folder(int dir) {
  // A handle opened with O_PATH cannot be flushed itself.
  const int dir_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    (void)::close(dir_fd);
  }
}

}  // namespace platform
