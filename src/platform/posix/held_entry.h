#pragma once
// Entries that a run makes in a folder others share (the temporary folder, an output folder) and
// marks as its own with a lock (flock) that it holds for as long as it needs them. A later run
// removes only what no one holds. The process id in such a name decides nothing: in another pid
// namespace sharing the folder (a container) it names another process or none, and ids are given
// again; a lock, though, the kernel lets go when its holder ends, however it ends.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "platform/file_lock.h"

namespace platform {

// Whether `name` is "{prefix}-{process id}-{16 hex digits}{suffix}", as the runs name their entries.
bool is_run_entry_name(std::string_view name, std::string_view prefix, std::string_view suffix = {});

// Takes the lock of the entry just made at `path` and opened as `fd`, which the result owns (it
// is closed on failure). Fails with EWOULDBLOCK when someone else took the lock first, or ENOENT
// when `path` no longer names that entry: a sweep took it in the moment between its making and
// the lock, and removes it, so the caller makes another. Any other error number is the file
// system's (no locks there).
std::expected<FileLock, int> hold_new_entry(int fd, const std::filesystem::path& path);

// Takes the lock of the entry at `path` when no one holds it and the entry is of `type` (S_IFDIR,
// S_IFREG; a link is not followed) and owned by this user; nullopt when it is held, of another
// kind or owner, or gone. While the result lives, `path` named the entry locked.
std::optional<FileLock> take_unheld_entry(const std::filesystem::path& path, mode_t type);

// Removes from `folder` the entries named as is_run_entry_name says, of `type` (S_IFDIR: with
// everything in them), owned by this user and held by no one. Best effort; returns how many were
// removed.
std::size_t remove_unheld_entries(const std::filesystem::path& folder, std::string_view prefix,
                                  std::string_view suffix, mode_t type);

}  // namespace platform
