#include "shell/commands/page_files.h"

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "text/path_text.h"

namespace shell {

std::expected<std::string, std::string> read_page_text_file(const std::filesystem::path& path) {
  const std::string& shown = path.native();
  auto bytes = platform::read_regular_file(path, kPageTextFileLimit);
  if (!bytes) {
    const auto& error = bytes.error();
    switch (error.kind) {
      case platform::FileErrorKind::Open:
      case platform::FileErrorKind::NotRegular:
        return std::unexpected(fmt::format("failed to open file at path: {} with error: {}", shown, error.text));
      case platform::FileErrorKind::TooLarge:
        return std::unexpected(
            fmt::format("failed to read file at path: {} with error: the file is larger than {} MiB", shown,
                        kPageTextFileLimit >> 20));
      case platform::FileErrorKind::Read:
        break;
    }
    return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", shown, error.text));
  }
  std::string text(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(fmt::format("failed to read file at path: {} with error: the content is not UTF-8 text", shown));
  }
  return text;
}

std::expected<void, std::string> write_page_text_file(const std::filesystem::path& path, std::string_view contents) {
  auto written = platform::write_regular_file_atomically(path, crypto::as_bytes(contents));
  if (!written) return std::unexpected(fmt::format("failed to write file at path: {} with error: {}", path.native(), written.error()));
  return {};
}

}  // namespace shell
