/*
 * Answers what a path names: its kind, identity and size through stat or lstat, or its resolved
 * absolute form through realpath.
 */
#include "platform/file_status.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "platform/system_error.h"

namespace platform {

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

}  // namespace

std::expected<FileStatus, std::string> file_status(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(system_error_text(errno));
  // Device and inode are needed together, as inode numbers repeat across file systems.
  return FileStatus{kind_of(st.st_mode), FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                    static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0)};
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free as deleter. A
  // path that does not exist gives nullopt.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace platform
