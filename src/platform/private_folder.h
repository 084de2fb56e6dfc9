#pragma once
// The program's own folders below the user's home (its web data, its cache): folders that only
// their user can enter, whatever the umask they were first made under.

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Makes `path` a folder that only this process's user can enter. A missing folder is made with
// mode 0700, and so is each missing folder above it (as the XDG base directories are made). An
// existing folder of this user's loses every right of its group and of others. A link at
// `path` is left as it is, with its target: where it leads is its user's choice.
// Fails, naming the folder, when `path` is not a folder, when it belongs to another user (who
// could read what is kept in it: it is not used), or with the system's text.
std::expected<void, std::string> make_folder_private(const std::filesystem::path& path);

}  // namespace platform
