/*
 * Walks a path from the root one name at a time and returns a handle to the folder it ends at,
 * failing at the first folder that a user other than this one and root could change. Names still
 * to walk wait in a queue, and a link's target goes to its front, so links are resolved here
 * rather than by the kernel. Each name is opened relative to the folder last accepted, so renaming
 * an earlier folder cannot redirect the walk.
 */
#include "platform/unshared_folder.h"

#include <cerrno>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// The follow limit of the system's own path resolution (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Puts the names of `path` ahead of those pending, in order: "a//./b" before a pending "c" gives
// a, b, c. ".." stays, as its meaning depends on the folder reached once links are followed.
void push_names(std::deque<std::string>& pending, const std::string& path) {
  std::deque<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

std::string failed(const std::filesystem::path& shown, int code) {
  return fmt::format("{}: {}", shown.native(), system_error_text(code));
}

// Takes `next` as the folder walked into when no one else could change what it holds.
std::expected<void, std::string> enter(FolderHandle& folder, FolderHandle next, const std::filesystem::path& shown) {
  if (next.fd() < 0) return std::unexpected(failed(shown, errno));
  auto control = entry_control(next.fd());
  if (!control) return std::unexpected(failed(shown, control.error()));
  // The walk opens names without O_DIRECTORY, so a plain file, even as the last name, is refused
  // here.
  if (!control->folder) return std::unexpected(failed(shown, ENOTDIR));
  if (auto shared = why_folder_is_shared(*control, shown)) return std::unexpected(*shared);
  folder = std::move(next);
  return {};
}

}  // namespace

std::expected<FolderHandle, std::string> open_unshared_folder(const std::filesystem::path& path) {
  std::error_code error;
  // This only prepends the working folder; links and ".." are left for the walk to check.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(failed(path, error.value()));
  std::filesystem::path shown = "/";
  FolderHandle folder;
  if (auto entered = enter(folder, FolderHandle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), shown); !entered) {
    return std::unexpected(entered.error());
  }
  std::deque<std::string> pending;
  push_names(pending, absolute.native());
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // The folder above the one reached, as the kernel takes ".." after a link.
      shown = shown.has_relative_path() ? shown.parent_path() : shown;
      if (auto up = enter(folder, FolderHandle(::openat(folder.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)), shown);
          !up) {
        return std::unexpected(up.error());
      }
      continue;
    }
    const std::filesystem::path here = shown / name;
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so fstat describes the link.
    FolderHandle entry(::openat(folder.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.fd() < 0) return std::unexpected(failed(here, errno));
    struct stat info {};
    if (::fstat(entry.fd(), &info) != 0) return std::unexpected(failed(here, errno));
    if (!S_ISLNK(info.st_mode)) {
      if (auto entered = enter(folder, std::move(entry), here); !entered) return std::unexpected(entered.error());
      shown = here;
      continue;
    }
    // Held open, the link whose owner is checked is the one read.
    if (!owns_as_trusted(info.st_uid)) {
      return std::unexpected(fmt::format("{} is a link that another user owns (uid {})", here.native(), info.st_uid));
    }
    // The count covers the whole walk, so a loop of links ends at the 41st.
    if (++links > kMaxLinks) return std::unexpected(failed(here, ELOOP));
    // The spare byte reveals a cut target: for size 5 the buffer holds 6, and a read of 6 is
    // refused. A link that reports size 0 gets 256 bytes.
    std::string to(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlinkat(entry.fd(), "", to.data(), to.size());
    if (n < 0) return std::unexpected(failed(here, errno));
    if (static_cast<std::size_t>(n) == to.size()) return std::unexpected(failed(here, ENAMETOOLONG));
    to.resize(static_cast<std::size_t>(n));
    if (to.empty()) return std::unexpected(failed(here, ENOENT));
    // A relative target goes on from `folder`, still the one holding the link, as the link itself
    // was never entered.
    if (to.starts_with('/')) {
      shown = "/";
      if (auto top = enter(folder, FolderHandle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), shown); !top) {
        return std::unexpected(top.error());
      }
    }
    push_names(pending, to);
  }
  return folder;
}

}  // namespace platform
