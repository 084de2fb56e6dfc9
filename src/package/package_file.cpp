#include "package/package_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/file_read.h"
#include "platform/file_status.h"
#include "text/path_text.h"

namespace package {

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return std::move(*bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> read_package_file(std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  auto status = platform::file_status(file, true);
  if (!status || status->kind != platform::FileKind::File) return std::unexpected(std::string("路径不是文件"));
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected("无法读取文件: " + bytes.error());
  return bytes;
}

std::expected<platform::FileReader, std::string> open_package_file(std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  auto status = platform::file_status(file, true);
  if (!status || status->kind != platform::FileKind::File) return std::unexpected(std::string("路径不是文件"));
  auto reader = platform::FileReader::open(file);
  if (!reader) return std::unexpected("无法读取文件: " + reader.error().text);
  return std::move(*reader);
}

std::expected<void, std::string> read_onto(platform::FileReader& reader, std::vector<std::uint8_t>& bytes,
                                           std::size_t size) {
  constexpr std::size_t kGrowth = std::size_t{1} << 20;
  try {
    // To the end: room for what the file held when opened and one byte more, so that the end is
    // seen without growing.
    const std::uint64_t expected = reader.size_at_open() + 1;
    std::size_t limit = size;
    if (size == SIZE_MAX && expected < bytes.max_size()) bytes.reserve(static_cast<std::size_t>(expected));
    while (bytes.size() < limit) {
      const std::size_t used = bytes.size();
      // The room reserved first, and more only once that is full.
      const std::size_t want = std::min(limit - used, bytes.capacity() > used ? bytes.capacity() - used : kGrowth);
      bytes.resize(used + want);
      auto got = reader.read_some(std::span(bytes).subspan(used));
      if (!got) {
        bytes.resize(used);
        return std::unexpected(std::move(got.error().text));
      }
      bytes.resize(used + *got);
      if (*got == 0) break;
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Cannot allocate memory"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("Cannot allocate memory"));
  }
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
