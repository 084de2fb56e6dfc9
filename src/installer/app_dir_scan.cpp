#include "installer/app_dir_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/path_text.h"

namespace installer {
namespace {

// Not the packing walker: this listing must fail on a folder it cannot list and must list links
// that lead nowhere, where the packer skips both.

using Failure = std::unexpected<std::string>;
using Identity = std::pair<dev_t, ino_t>;

std::string system_text(int error) { return std::system_category().message(error); }

struct Entry {
  std::string name;
  bool is_folder = false;  // links followed
  Identity identity{};     // of the folder, when `is_folder`
};

// One folder being walked: its listing and how far the walk has got in it.
struct Frame {
  std::string path;      // as the system opens it: the scanned folder's text, then "/" and names
  std::string relative;  // the names below the scanned folder joined by "\"; empty for the folder itself
  Identity identity;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// Whether `path` (links followed) is a folder, and its identity.
std::optional<Identity> folder_identity(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// The entries of one folder in the order the system lists them. Each entry's kind is taken from
// the listing where it is certain (a regular file, a device, a socket or a pipe cannot lead to a
// folder), and otherwise from the entry with links followed; a link that leads nowhere, or to a
// place that cannot be looked at, is not a folder.
std::expected<std::pair<Identity, std::vector<Entry>>, std::string> list_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure(fmt::format("读取目录失败: {}", system_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure(fmt::format("读取目录失败: {}", system_text(error)));
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return Failure(fmt::format("读取目录失败: {}", system_text(error)));
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) return Failure(fmt::format("读取条目失败: {}", system_text(errno)));
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), false, {}};
    switch (d->d_type) {
      case DT_REG:
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        break;
      default:  // DT_DIR, DT_LNK, DT_UNKNOWN
        if (auto id = folder_identity(fd, d->d_name)) {
          entry.is_folder = true;
          entry.identity = *id;
        }
        break;
    }
    entries.push_back(std::move(entry));
  }
  return std::pair{Identity{st.st_dev, st.st_ino}, std::move(entries)};
}

// The part after the name's last ".", where a name whose only "." is its first character has none.
bool has_exe_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 3) return false;
  constexpr std::string_view kExe = "exe";
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = extension[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kExe[i]) return false;
  }
  return true;
}

// Walks `folder` and everything below it, depth first in listing order, appending relative paths.
// An explicit stack keeps very deep trees off the thread's stack. Links to folders are followed,
// but a folder whose identity is already on the stack is listed and not entered again, so a link
// back to an ancestor cannot make the walk endless.
std::expected<void, std::string> scan_dir_recursive(const std::string& folder, std::vector<std::string>& executables,
                                                    std::vector<std::string>& all_entries) {
  auto root = list_folder(folder);
  if (!root) return Failure(root.error());
  std::vector<Frame> stack;
  std::set<Identity> walking;
  stack.push_back(Frame{folder, {}, root->first, std::move(root->second), 0});
  walking.insert(stack.back().identity);

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      walking.erase(top.identity);
      stack.pop_back();
      continue;
    }
    Entry& entry = top.entries[top.next++];
    if (!text::is_valid_utf8(entry.name)) return Failure("无效的文件路径");
    std::string relative = top.relative.empty() ? entry.name : top.relative + "\\" + entry.name;

    if (!entry.is_folder) {
      if (has_exe_extension(entry.name)) executables.push_back(relative);
      all_entries.push_back(std::move(relative));
      continue;
    }
    all_entries.push_back(relative);
    if (walking.contains(entry.identity)) continue;
    std::string path = top.path + "/" + entry.name;
    auto listing = list_folder(path);
    if (!listing) return Failure(listing.error());
    // The folder opened may differ from the one looked at while listing; its own identity counts.
    if (walking.contains(listing->first)) continue;
    walking.insert(listing->first);
    stack.push_back(Frame{std::move(path), std::move(relative), listing->first, std::move(listing->second), 0});
  }
  return {};
}

}  // namespace

std::expected<AppDirScanResult, std::string> scan_app_dir(std::string_view app_dir) {
  const std::string folder(app_dir);
  struct stat st {};
  // A NUL byte would make the system look at a shorter path than the one given.
  const bool is_folder = folder.find('\0') == std::string::npos && !folder.empty() &&
                         ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!is_folder) return Failure(fmt::format("目录不存在: {}", text::lossy_utf8(app_dir)));

  AppDirScanResult result;
  if (auto walked = scan_dir_recursive(folder, result.exe_files, result.all_files); !walked) {
    return Failure(walked.error());
  }
  std::sort(result.exe_files.begin(), result.exe_files.end());
  std::sort(result.all_files.begin(), result.all_files.end());
  return result;
}

}  // namespace installer
