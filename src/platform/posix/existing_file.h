#pragma once
// The existing file that a save of a user's file replaces or rewrites, and the mend of a cut
// rewrite puts the kept text back into.

#include <expected>
#include <string>

#include <sys/stat.h>

namespace platform {

// Opened for writing so that the system's own check says whether this process may change it at
// all (a rename needs only the folder's permission).
struct ExistingFile {
  int fd = -1;
  bool readable = false;
  struct stat st {};
  ExistingFile() = default;
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;
  ~ExistingFile();
};

// Opens the file `name` in the folder `dir`; false when there is none. O_NONBLOCK and
// O_NOFOLLOW: what took the file's place since it was looked at (a pipe, a link) is neither
// waited on nor followed. Fails with the errno, EISDIR for a folder, or 0 for any other entry
// that is no regular file.
std::expected<bool, int> open_existing(int dir, const std::string& name, ExistingFile& file);

// The text of a save's failure: the system's, or "Not a regular file" for the 0 of open_existing.
std::string save_error_text(int error);

}  // namespace platform
