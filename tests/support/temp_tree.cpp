/*
 * Gives each test its own folder tree and helpers to fill, list and read it. The constructor makes
 * the root, write(), mkdir() and link() create entries below it along with missing parents, and
 * the destructor deletes it all. run_unprivileged() stands apart from the tree: it runs a function
 * in a child process and passes its text back.
 */
#include "support/temp_tree.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "support/child_process.h"

namespace support {

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brisolet-test-XXXXXX").string();
  // mkdtemp replaces the X's in pattern itself, so root_ is taken from it afterwards. The new
  // folder has mode 0700, which the call below widens to 0755.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  // Readable by others, so that a test can hand parts of the tree to an unprivileged child.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

// Uses the error_code overloads throughout, as an exception leaving a destructor would end the
// process.
TempTree::~TempTree() {
  std::error_code ec;
  // Give back permissions a test removed, so that everything can be deleted.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() follows links, so links are ruled out to leave targets outside the tree
    // untouched. The iterator enters a folder only on the next increment, after its rights are
    // back. Files need no such step: deleting one takes rights on its folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempTree::write(std::string_view relative, std::string_view content) const {
  // The argument must not start with "/": joining an absolute path would drop the root.
  const auto path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::filesystem::path TempTree::mkdir(std::string_view relative) const {
  const auto path = root_ / relative;
  std::filesystem::create_directories(path);
  return path;
}

std::filesystem::path TempTree::link(std::string_view relative, const std::filesystem::path& target) const {
  const auto path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  // The target need not exist. A relative one counts from the link's own folder: link("a/l", "b")
  // leads to a/b.
  std::filesystem::create_symlink(target, path);
  return path;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Read in pieces into a string sized for the file up front: long files are read without the
  // copies a string stream makes.
  std::string content;
  std::error_code size_unknown;
  // The size is only a hint for the reservation; if it is unknown, the loop still reads to the
  // end.
  if (const auto size = std::filesystem::file_size(path, size_unknown); !size_unknown) content.reserve(size);
  // The last read usually comes up short and fails, yet gcount() still tells how much arrived:
  // 70000 bytes come as 65536, then 4464, then 0, which ends the loop.
  char piece[1 << 16];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) content.append(piece, static_cast<std::size_t>(in.gcount()));
  return content;
}

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  ChildOptions options;
  options.unprivileged = true;
  ChildRun run = run_in_child(body, options);
  // Output from a child that crashed or exited with an error is dropped, so a caller never takes
  // partial text for a result.
  if (!run.exited || run.exit_code != 0) return std::nullopt;
  return std::move(run.output);
}

}  // namespace support
