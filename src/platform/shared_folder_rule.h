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
//
// What the program keeps for later or hands to another program as its own (the root of its
// private folders, a cached download) asks the rule at its stronger strength: no user but this
// process's and root may change the entry at all, neither by owning it nor by writing to it. A
// folder keeps that strength while others may write to it only when it is sticky and only its
// names matter (the root of private folders, /tmp): there, no one else may take away or rename the
// names this user makes in it. Both strengths trust the same users (owns_as_trusted).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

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

// Whether `text`, as a walk or a writer fails with it, is one of the rule's refusals above rather
// than the system's text.
bool is_shared_folder_refusal(std::string_view text);

// Whether `owner` is this process's user or root, whose entries no other user can have put there.
bool owns_as_trusted(uid_t owner);

// An entry's owner and who may write to it, as the stronger strength asks.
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

// Who but this process's user and root could change the entry `control` describes. With
// `names_only`, a folder that others may write to is not theirs to change when it is sticky.
enum class OthersControl { none, owner, writers };
OthersControl others_control(const EntryControl& control, bool names_only);

// Why users other than this one and root could change what the folder `control` describes holds
// (others_control with names_only): "{shown} belongs to another user (uid {n})", or "{shown} may be
// written by other users and is not sticky"; nullopt when they cannot.
std::optional<std::string> why_folder_is_shared(const EntryControl& control, const std::filesystem::path& shown);

}  // namespace platform
