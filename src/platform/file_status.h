#pragma once
// Looking at a path without opening it: its kind, its identity and its canonical form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

enum class FileKind {
  File,       // a regular file
  Directory,  // a folder
  Link,       // a symbolic link (only when links are not followed)
  Other,      // a pipe, socket or device
};

// Which file an entry is: two paths with equal identities name the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  FileIdentity identity;
  std::uint64_t size = 0;
};

// The entry at `path`, its link followed when `follow_links`. Fails with the system's text.
std::expected<FileStatus, std::string> file_status(const std::filesystem::path& path, bool follow_links);

// The absolute path with every link, "." and ".." resolved, or nothing when some part of it
// cannot be resolved (it does not exist, a link leads nowhere).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace platform
