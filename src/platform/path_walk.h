#pragma once
// Walking a path one name at a time, for the program's own writes: every symbolic link met on the
// way, a folder's as a file's, is followed, and every folder entered, only where the rule for
// shared folders (platform/shared_folder_rule.h) lets this process: another user could otherwise
// plant a link, or a folder of theirs, at the last name or at a folder above it, that leads this
// user's write into a folder of theirs. The folder reached is held open, so what is then done in
// it does not walk the path again.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/owned_descriptor.h"

namespace platform {

// An open folder (O_PATH): the place of the names that are then made, renamed or removed in it.
class FolderHandle : private OwnedDescriptor {
 public:
  using OwnedDescriptor::OwnedDescriptor;
  int fd() const { return get(); }
  // A second handle of the same folder; fails with the system's errno.
  std::expected<FolderHandle, int> duplicate() const;
};

// The last name of a walked path and the folder that holds it.
struct PathEnd {
  FolderHandle folder;
  std::filesystem::path folder_path;  // the folder as the walk reached it, through no link
  std::string name;

  std::filesystem::path path() const { return folder_path / name; }
};

// Walks to the folder of the last name of `path` (relative to the current folder unless
// absolute), following the links on the way by the rule above. With `follow_last`, a link at the
// last name is followed as well, hop by hop under the same rule, so that the name given back is
// no link (or names nothing yet: a link that leads nowhere gives the name it leads to). A last
// name that is empty, "." or ".." fails with "Is a directory". Fails with the system's text (e.g.
// "No such file or directory" for a missing folder, "Too many levels of symbolic links" past 40
// links, "Not a directory") or with the rule's refusal that names the link or folder.
std::expected<PathEnd, std::string> walk_to_last_name(const std::filesystem::path& path, bool follow_last);

// Creates the folder `path` with any missing parents (mode 0777 less the umask), as
// std::filesystem::create_directories does, following the links on the way by the rule above.
// An existing folder is fine. Fails as walk_to_last_name; a name on the way that is no folder
// fails with "Not a directory".
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

}  // namespace platform
