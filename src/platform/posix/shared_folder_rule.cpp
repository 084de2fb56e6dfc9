#include "platform/shared_folder_rule.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/system_error.h"

namespace platform {

namespace {

// An entry's owner and mode (st_uid and st_mode).
struct Ownership {
  unsigned owner = 0;
  unsigned mode = 0;
};

bool sticky(Ownership folder) { return (folder.mode & S_ISVTX) != 0; }
bool open_to_all(Ownership folder) { return (folder.mode & S_IWOTH) != 0; }
bool open_to_group(Ownership folder) { return (folder.mode & S_IWGRP) != 0; }

// The users whose entries no other user can have put there: this process's own, root's, and
// those of the folder's owner, who may remove or rename anything in the folder anyway.
bool trusted(Ownership entry, Ownership folder) {
  return entry.owner == ::geteuid() || entry.owner == 0 || entry.owner == folder.owner;
}

std::string_view kind_of(Ownership folder) {
  if (open_to_all(folder)) return sticky(folder) ? "a sticky folder that all may write to" : "a folder that all may write to";
  return sticky(folder) ? "a sticky folder that its group may write to" : "a folder that its group may write to";
}

std::string_view verb_of(EntryUse use) {
  switch (use) {
    case EntryUse::follow_link:
      return "not following the link";
    case EntryUse::pass_folder:
      return "not passing through the folder";
    case EntryUse::write_file:
      return "not writing into";
    case EntryUse::replace_link:
      return "not replacing the link";
  }
  return "not using";
}

std::optional<std::string> shared_folder_refusal(EntryUse use, Ownership entry, Ownership folder,
                                                 const std::filesystem::path& shown) {
  // A folder of another user's in a sticky folder open to all was made there ahead of this user
  // (/tmp/proj), and what it holds is theirs to choose. Where the folder is not sticky they may
  // rename this user's own folders as well, which no look at an owner mends: their links and
  // files, not their folders, are what the rule refuses there.
  const bool in_doubt = use == EntryUse::pass_folder ? sticky(folder) && open_to_all(folder)
                                                     : open_to_all(folder) || open_to_group(folder);
  if (!in_doubt || trusted(entry, folder)) return std::nullopt;
  return fmt::format("Permission denied: {} {}, which another user owns in {}", verb_of(use), shown.native(),
                     kind_of(folder));
}

}  // namespace

std::expected<void, std::string> check_shared_folder_rule(EntryUse use, const struct stat& entry, int folder_fd,
                                                          const std::filesystem::path& shown) {
  struct stat folder {};
  if (::fstat(folder_fd, &folder) != 0) return std::unexpected(system_error_text(errno));
  if (auto refused = shared_folder_refusal(use, {entry.st_uid, entry.st_mode}, {folder.st_uid, folder.st_mode}, shown)) {
    return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace platform
