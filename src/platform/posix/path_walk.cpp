#include "platform/path_walk.h"

#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"

namespace platform {

std::expected<FolderHandle, int> FolderHandle::duplicate() const {
  const int copy = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  return FolderHandle(copy);
}

namespace {

// The follow limit of the system's own path resolution (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

struct Failure {
  int error = 0;      // errno, when `text` is empty
  std::string text;  // a refusal of the rule for shared folders
};

std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    names.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return names;
}

// One walk. `pending` are the names still to go; the last of them is the path's last name, which
// is entered as a folder (`create` walks) or left to the caller (the others), once any link
// there is followed when `follow_last` says so.
class Walk {
 public:
  std::expected<void, Failure> start(const std::string& path) {
    const bool absolute = path.starts_with('/');
    folder_ = FolderHandle(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.fd() < 0) return std::unexpected(Failure{errno, {}});
    shown_ = absolute ? std::filesystem::path("/") : std::filesystem::path();
    pending_ = names_of(path);
    return {};
  }

  // Goes on until only the last name is left (for `create`, until none is): a link at the last
  // name is followed only with `follow_last`.
  std::expected<void, Failure> run(bool create, bool follow_last) {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      const bool last = pending_.empty();
      if (name.empty() || name == ".") {
        if (last && !create) {
          pending_.push_back(std::move(name));
          return {};
        }
        continue;
      }
      if (name == "..") {
        if (last && !create) {
          pending_.push_back(std::move(name));
          return {};
        }
        if (auto up = enter(".."); !up) return up;
        shown_ = shown_.has_filename() && shown_.filename() != ".." ? shown_.parent_path() : shown_ / "..";
        continue;
      }
      // O_PATH with O_NOFOLLOW opens a link itself: the link whose owner is checked is the one read.
      FolderHandle entry(::openat(folder_.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (entry.fd() < 0) {
        // A folder made here and gone again at once is not made again and again.
        if (errno == ENOENT && create && !just_made_) {
          if (::mkdirat(folder_.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(Failure{errno, {}});
          }
          just_made_ = true;
          pending_.push_front(std::move(name));  // enter what now stands there
          continue;
        }
        if (errno == ENOENT && last) {
          pending_.push_back(std::move(name));
          return {};
        }
        return std::unexpected(Failure{errno, {}});
      }
      just_made_ = false;
      struct stat st {};
      if (::fstat(entry.fd(), &st) != 0) return std::unexpected(Failure{errno, {}});
      if (S_ISLNK(st.st_mode)) {
        if (last && !create && !follow_last) {
          pending_.push_back(std::move(name));
          return {};
        }
        if (auto followed = follow(entry, st, name); !followed) return followed;
        continue;
      }
      if (last && !create) {
        pending_.push_back(std::move(name));
        return {};
      }
      if (!S_ISDIR(st.st_mode)) return std::unexpected(Failure{ENOTDIR, {}});
      if (auto allowed = rule_allows(EntryUse::pass_folder, st, name); !allowed) return allowed;
      folder_ = std::move(entry);
      shown_ /= name;
    }
    return {};
  }

  FolderHandle take_folder() { return std::move(folder_); }
  const std::filesystem::path& shown() const { return shown_; }
  std::string last_name() const { return pending_.empty() ? std::string() : pending_.back(); }

 private:
  std::expected<void, Failure> enter(const char* name) {
    FolderHandle next(::openat(folder_.fd(), name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.fd() < 0) return std::unexpected(Failure{errno, {}});
    folder_ = std::move(next);
    return {};
  }

  // Whether the rule for shared folders lets the walk do `use` with the entry `name` (its lstat)
  // of the folder it stands in.
  std::expected<void, Failure> rule_allows(EntryUse use, const struct stat& st, const std::string& name) const {
    if (auto allowed = check_shared_folder_rule(use, st, folder_.fd(), shown_ / name); !allowed) {
      return std::unexpected(Failure{0, std::move(allowed.error())});
    }
    return {};
  }

  // Puts the link's target in front of the names still to go: an absolute one from the root, a
  // relative one from the folder that holds the link.
  std::expected<void, Failure> follow(const FolderHandle& link, const struct stat& st, const std::string& name) {
    if (++links_ > kMaxLinks) return std::unexpected(Failure{ELOOP, {}});
    if (auto allowed = rule_allows(EntryUse::follow_link, st, name); !allowed) return allowed;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlinkat(link.fd(), "", to.data(), to.size());
    if (n < 0) return std::unexpected(Failure{errno, {}});
    // The link is held open, so it cannot have grown since it was looked at; a longer text
    // than its size said is a file system's fault.
    if (static_cast<std::size_t>(n) == to.size()) return std::unexpected(Failure{ENAMETOOLONG, {}});
    to.resize(static_cast<std::size_t>(n));
    if (to.empty()) return std::unexpected(Failure{ENOENT, {}});
    auto names = names_of(to);
    if (to.starts_with('/')) {
      folder_ = FolderHandle(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (folder_.fd() < 0) return std::unexpected(Failure{errno, {}});
      shown_ = "/";
    }
    pending_.insert(pending_.begin(), names.begin(), names.end());
    return {};
  }

  FolderHandle folder_;
  std::filesystem::path shown_;
  std::deque<std::string> pending_;
  int links_ = 0;
  bool just_made_ = false;
};

std::string failure_text(const Failure& failure) {
  return failure.text.empty() ? system_error_text(failure.error) : failure.text;
}

}  // namespace

std::expected<PathEnd, std::string> walk_to_last_name(const std::filesystem::path& path, bool follow_last) {
  Walk walk;
  if (auto started = walk.start(path.native()); !started) return std::unexpected(failure_text(started.error()));
  if (auto walked = walk.run(false, follow_last); !walked) return std::unexpected(failure_text(walked.error()));
  const std::string name = walk.last_name();
  if (name.empty() || name == "." || name == "..") return std::unexpected(system_error_text(EISDIR));
  PathEnd end;
  end.folder_path = walk.shown();
  end.folder = walk.take_folder();
  end.name = name;
  return end;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  Walk walk;
  if (auto started = walk.start(path.native()); !started) return std::unexpected(failure_text(started.error()));
  if (auto walked = walk.run(true, true); !walked) return std::unexpected(failure_text(walked.error()));
  return {};
}

}  // namespace platform
