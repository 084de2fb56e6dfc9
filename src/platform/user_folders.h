#pragma once
// The user's own folders for program data, as the XDG base-directory rules place them.

#include <filesystem>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else "{home}/.local/share", the home being $HOME
// when it is absolute, else the user database's entry of this user (the same place GLib gives
// the desktop back end). An empty path when no home can be found.
std::filesystem::path user_data_dir();

// Takes out of this process's environment what the XDG base-directory rules tell programs to
// ignore, so that the libraries that read these variables themselves and take them as given
// (GLib, and through it GIO's mimeapps.list and WebKit's data and cache folders) find the folders
// that user_data_dir() finds: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR are removed when they are not absolute paths (empty included), and a HOME that
// is not an absolute path is set to the user database's home of this user, or removed when there
// is none. Changes the environment: call it before any other thread runs.
void drop_unusable_folder_variables();

}  // namespace platform
