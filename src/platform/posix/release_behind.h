#pragma once
// The rename that puts a finished file over the one it replaces without waiting for the file
// system to free the old one.

#include <string>

namespace platform {

// Renames `from` over `to` in the folder `dir`; 0 or the errno. The file the rename replaces is
// freed when its last name goes, and freeing a long file takes the file system a while (about
// half a second for 1 GiB with online discard), so a long one is held open across the rename and
// let go on a thread of its own: the new file is in place without waiting for that.
int rename_over(int dir, const std::string& from, const std::string& to);

}  // namespace platform
