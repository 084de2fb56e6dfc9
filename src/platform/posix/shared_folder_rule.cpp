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

// Besides this process's user and root, the folder's owner, who may remove or rename anything in
// the folder anyway.
bool trusted(Ownership entry, Ownership folder) {
  return owns_as_trusted(entry.owner) || entry.owner == folder.owner;
}

std::string_view kind_of(Ownership folder) {
  if (open_to_all(folder)) return sticky(folder) ? "a sticky folder that all may write to" : "a folder that all may write to";
  return sticky(folder) ? "a sticky folder that its group may write to" : "a folder that its group may write to";
}

// How every refusal begins: each verb_of starts with "not ".
constexpr std::string_view kRefusalStart = "Permission denied: ";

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
  return fmt::format("{}{} {}, which another user owns in {}", kRefusalStart, verb_of(use), shown.native(),
                     kind_of(folder));
}

}  // namespace

bool owns_as_trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

std::expected<EntryControl, int> entry_control(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  EntryControl control;
  control.owner = info.st_uid;
  control.owned_by_other = !owns_as_trusted(info.st_uid);
  control.group_may_write = (info.st_mode & S_IWGRP) != 0;
  control.others_may_write = (info.st_mode & S_IWOTH) != 0;
  control.sticky = (info.st_mode & S_ISVTX) != 0;
  control.folder = S_ISDIR(info.st_mode);
  control.regular_file = S_ISREG(info.st_mode);
  return control;
}

OthersControl others_control(const EntryControl& control, bool names_only) {
  if (control.owned_by_other) return OthersControl::owner;
  if ((control.group_may_write || control.others_may_write) && !(names_only && control.sticky)) {
    return OthersControl::writers;
  }
  return OthersControl::none;
}

std::optional<std::string> why_folder_is_shared(const EntryControl& control, const std::filesystem::path& shown) {
  switch (others_control(control, true)) {
    case OthersControl::owner:
      return fmt::format("{} belongs to another user (uid {})", shown.native(), control.owner);
    case OthersControl::writers:
      return fmt::format("{} may be written by other users and is not sticky", shown.native());
    case OthersControl::none:
      break;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_shared_folder_rule(EntryUse use, const struct stat& entry, int folder_fd,
                                                          const std::filesystem::path& shown) {
  struct stat folder {};
  if (::fstat(folder_fd, &folder) != 0) return std::unexpected(system_error_text(errno));
  if (auto refused = shared_folder_refusal(use, {entry.st_uid, entry.st_mode}, {folder.st_uid, folder.st_mode}, shown)) {
    return std::unexpected(std::move(*refused));
  }
  return {};
}

bool is_shared_folder_refusal(std::string_view text) {
  return text.starts_with(kRefusalStart) && text.substr(kRefusalStart.size()).starts_with("not ");
}

}  // namespace platform
