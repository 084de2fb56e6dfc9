#pragma once
// The owner and mode a new file takes from the file it stands in for.

struct stat;

namespace platform {

// Gives the new file `fd` the mode of `like`, and its owner and group where the process may set
// them: only a privileged process gives a file to another user, but any may give it one of its
// own groups. The owner goes first, as a change of owner clears the set-id bits. Where the owner
// or group stays another, the file keeps only the owner's bits (the group and others that could
// read it are not those of `like`) and `kept` says so. 0 or the errno.
int take_attributes(int fd, const struct stat& like, bool* kept = nullptr);

}  // namespace platform
