#pragma once
// Temporary folder trees for tests that touch the file system.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A fresh folder under the system's temporary folder, removed with everything in it (after
// giving back any permissions a test took away) when the object goes.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view relative) const { return root_ / relative; }

  // Writes a file (and its missing parent folders) below the root; returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // Creates a folder (and missing parents) below the root; returns its path.
  std::filesystem::path mkdir(std::string_view relative) const;
  // Creates a symbolic link at `relative` pointing at `target` (as given, relative or absolute).
  std::filesystem::path link(std::string_view relative, const std::filesystem::path& target) const;

 private:
  std::filesystem::path root_;
};

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The names of the entries of `folder` (not below it), sorted bytewise; throws when the folder
// cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Runs `body` in a child process with the identity of the unprivileged user "nobody" when the
// test runs as root (CI does), so that permission bits take effect; otherwise runs it as is, also
// in a child. Returns what `body` returned, or nullopt when the child could not run or crashed.
// Files the body must read have to be readable by others.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

}  // namespace support
