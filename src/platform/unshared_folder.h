#pragma once
// The walk to a folder that no user but this process's and root can change, nor any folder on the
// way to it: the shared-folder rule at its stronger strength (platform/shared_folder_rule.h), for
// the roots of the program's private folders.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/path_walk.h"

namespace platform {

// Opens the folder `path` (relative to the current folder unless absolute) when no user but this
// one and root could change what it names: the root folder, every folder on the way and the folder
// itself pass why_folder_is_shared, and every link on the way belongs to this user or root (its
// target is then walked under the same rule). Holds the folder, so what is then made in it does
// not walk the path again. Fails with a why_folder_is_shared text, "{link} is a link that another
// user owns (uid {n})", or "{shown}: {the system's text}" (a missing folder, "Not a directory",
// "Too many levels of symbolic links" past 40 links).
std::expected<FolderHandle, std::string> open_unshared_folder(const std::filesystem::path& path);

}  // namespace platform
