#pragma once
// The rule for what the program trusts in a folder that other users may write to. Another user
// could plant an entry there (a link to a folder of this user's, a folder that takes the place of
// one the program would make, a file of theirs that a write would fill) and so lead this user's
// write, or the text written, to them. Whatever the system's own settings (fs.protected_symlinks,
// fs.protected_regular), the program itself keeps to this:
// - in a folder that its group or all may write to (sticky or not), a link is followed, and an
//   existing entry other than a folder is written into or replaced, only when this process's user,
//   root or the folder's owner owns it;
// - in a sticky folder that all may write to (/tmp), a folder on the way to a write is passed only
//   when this process's user, root or the folder's owner owns it.
// The walk (platform/path_walk.h), every writer, and every reader of a file the program trusts
// (the kept copy a mend puts back) ask this rule.

#include <expected>
#include <filesystem>
#include <string>

struct stat;

namespace platform {

// What is done with an entry met in a folder.
enum class EntryUse {
  follow_link,   // a link followed on the way or at the last name
  pass_folder,   // a folder entered on the way to a write
  write_file,    // an existing file written into, or replaced by a new one
  replace_link,  // a link at the last name replaced by a new file
};

// Whether the rule lets this process do `use` with the entry whose lstat is `entry`, in the folder
// open as `folder_fd` (any open descriptor of it, O_PATH too). Fails with the refusal that names
// the entry by `shown`, where {kind} is "a sticky folder that all may write to", "a folder that
// all may write to", "a sticky folder that its group may write to" or "a folder that its group
// may write to":
// "Permission denied: not following the link {shown}, which another user owns in {kind}",
// "Permission denied: not passing through the folder {shown}, which another user owns in {kind}",
// "Permission denied: not writing into {shown}, which another user owns in {kind}",
// "Permission denied: not replacing the link {shown}, which another user owns in {kind}";
// or with the system's text when the folder cannot be looked at.
std::expected<void, std::string> check_shared_folder_rule(EntryUse use, const struct stat& entry, int folder_fd,
                                                          const std::filesystem::path& shown);

}  // namespace platform
