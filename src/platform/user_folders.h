#pragma once
// The user's own folders for program data, as the XDG base-directory rules place them.

#include <filesystem>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else "{home}/.local/share", the home being $HOME
// when it is absolute, else the user database's entry of this user (the same place GLib gives
// the desktop back end). An empty path when no home can be found.
std::filesystem::path user_data_dir();

}  // namespace platform
