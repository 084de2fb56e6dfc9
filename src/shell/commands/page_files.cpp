#include "shell/commands/page_files.h"

#include <cstdio>

#include <fmt/format.h>

#include "crypto/bytes.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "text/path_text.h"

namespace shell {

namespace {

void log_line(const std::string& text) {
  fmt::print(stderr, "brisolet: {}\n", text);
  std::fflush(stderr);
}

}  // namespace

std::expected<std::string, std::string> read_page_text_file(const std::filesystem::path& path) {
  const std::string& shown = path.native();
  // A file this process may not mend (or not reach by the rule for shared folders) is still
  // read: a save of it would fail with the reason.
  if (auto mended = platform::mend_cut_rewrite(path); mended && *mended) log_line(**mended);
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
  // The write mends the file as well, but tells no one; a failure to mend fails the write below.
  if (auto mended = platform::mend_cut_rewrite(path); mended && *mended) log_line(**mended);
  auto written = platform::write_regular_file_atomically(path, crypto::as_bytes(contents));
  if (!written) return std::unexpected(fmt::format("failed to write file at path: {} with error: {}", path.native(), written.error()));
  return {};
}

}  // namespace shell
