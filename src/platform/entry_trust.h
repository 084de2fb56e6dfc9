#pragma once
// Whether users other than this process's own and root can change an entry: a file's content, or
// what a folder holds (adding, removing or renaming the names in it). What the program reads back
// or hands to another program (a cached download, a build's or an update's private folder) it
// keeps only where no one else can change it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_walk.h"

namespace platform {

struct EntryControl {
  std::uint32_t owner = 0;        // the owner's user id
  bool owned_by_other = false;    // the owner is neither this process's user nor root
  bool group_may_write = false;
  bool others_may_write = false;
  bool sticky = false;            // in a folder, only a name's owner may remove or rename it
  bool folder = false;
  bool regular_file = false;
};

// The control of the entry open as `fd`; fails with the errno of fstat.
std::expected<EntryControl, int> entry_control(int fd);

// Why users other than this one and root could change what the folder `control` describes holds:
// "{shown} belongs to another user (uid {n})", or "{shown} may be written by other users and is
// not sticky"; nullopt when they cannot. A folder that others may write is fine when it is sticky:
// there, only the owner of a name (and the folder's owner, this user or root) may take it away.
std::optional<std::string> why_folder_is_shared(const EntryControl& control, const std::filesystem::path& shown);

// Opens the folder `path` (relative to the current folder unless absolute) when no user but this
// one and root could change what it names: the root folder, every folder on the way and the folder
// itself pass why_folder_is_shared, and every link on the way belongs to this user or root (its
// target is then walked under the same rule). Holds the folder, so what is then made in it does
// not walk the path again. Fails with a why_folder_is_shared text, "{link} is a link that another
// user owns (uid {n})", or "{shown}: {the system's text}" (a missing folder, "Not a directory",
// "Too many levels of symbolic links" past 40 links).
std::expected<FolderHandle, std::string> open_unshared_folder(const std::filesystem::path& path);

}  // namespace platform
