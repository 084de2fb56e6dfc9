#pragma once
// Reading regular files: one checked way to open a path the user gave, a streaming reader that
// fills the caller's buffers, and a whole-file convenience built on it.
//
// A path may name a named pipe, a device or a folder. Opening never blocks (a pipe without a
// writer would wait forever) and only a regular file is accepted, so "/dev/zero" or a FIFO is
// answered at once instead of hanging or reading until memory runs out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class FileErrorKind {
  Open,        // the path cannot be opened or looked at (text: the system's, e.g. "Permission denied")
  NotRegular,  // a folder ("Is a directory") or a pipe, socket or device ("Not a regular file")
  Read,        // a read failed midway (the system's text)
  TooLarge,    // the content does not fit in memory ("Cannot allocate memory"), or is longer
               // than the caller's limit ("File too large")
};

struct FileError {
  FileErrorKind kind = FileErrorKind::Open;
  std::string text;
};

// The text of a NotRegular failure for anything but a folder.
inline constexpr std::string_view kNotRegularText = "Not a regular file";

// An open regular file, read from the front. Move-only; closes the file when destroyed.
class FileReader {
 public:
  // Opens `path` (links followed) without blocking, checks that it is a regular file, then
  // switches the descriptor back to blocking reads.
  static std::expected<FileReader, FileError> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The size the file had when it was opened. The content may still grow or shrink (or, for
  // files of /proc, be reported as 0): readers go on to the end rather than trust it.
  std::uint64_t size_at_open() const { return size_; }

  // Reads up to `buffer.size()` bytes into `buffer`, retrying interrupted reads. Returns the
  // count read; 0 means the end of the file (or an empty buffer).
  std::expected<std::size_t, FileError> read_some(std::span<std::uint8_t> buffer);

  // Fills `buffer` unless the file ends first; returns the count read.
  std::expected<std::size_t, FileError> read_full(std::span<std::uint8_t> buffer);

 private:
  FileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole content of a regular file, read to its end. A size that memory cannot hold is
// refused with a TooLarge error, never an exception.
std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::filesystem::path& path);

// The same for a file that must hold at most `limit` bytes: a longer one (at open, or grown
// while it is read) is refused with a TooLarge error "File too large" after reading at most
// `limit` + 1 bytes, so a huge or endless file never fills memory.
std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::filesystem::path& path,
                                                                      std::uint64_t limit);

}  // namespace platform
