#pragma once
// The temporary files the atomic writer fills before the rename: an unnamed one (O_TMPFILE) given
// a name only once whole, or, where the file system has none, a named ".brisolet-{tag}.tmp".

#include <cstdint>
#include <expected>
#include <string>

namespace platform {

// Closes the descriptor and removes the named temporary file from the folder `dir` unless the
// rename took it over.
struct TempFile {
  int dir = -1;  // not owned
  int fd = -1;
  std::string name;  // empty for an unnamed file, until it is linked in
  bool keep = false;
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
};

// The name of a named temporary file: ".brisolet-{tag}.tmp".
std::string temp_name(const std::string& tag);

// The seam of set_unnamed_files_unsupported_for_testing.
bool& unnamed_files_unsupported();

// Creates the named temporary file in the folder `dir` exclusively, open for `access` (O_WRONLY,
// O_RDWR): two runs writing into one folder never share one.
std::expected<void, int> open_named(int dir, TempFile& temp, int access);

// Names the finished unnamed file `temp.fd`: straight at `target` in the folder `dir` when there
// is none (one atomic step; true), else under a temporary name that the caller renames over the
// target (false).
std::expected<bool, int> name_unnamed(TempFile& temp, int dir, const std::string& target);

// Copies the unnamed file `from` (`size` bytes) into a new named one in `dir`, for a system where
// the unnamed file cannot be linked (no /proc). The copy takes the unnamed file's mode and owner,
// which a safe save gave it, and is flushed.
std::expected<void, int> copy_to_named(int from, std::uint64_t size, int dir, TempFile& temp);

}  // namespace platform
