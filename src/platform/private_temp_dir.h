#pragma once
// Build folders of our own below the system's temporary folder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The system's temporary folder (TMPDIR, else /tmp).
std::filesystem::path temp_directory();

// Makes `parent`/`name` with mode 0700 (parents as needed). An existing entry is used only when
// it is a real folder (not a link), owned by this user and not writable by group or others;
// otherwise this fails, so another user cannot prepare the folder the build writes its script to.
// Failure: the system's error text, or a description of the refused entry.
std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view name);

// Removes a folder and everything in it when destroyed; while it lives it holds the folder's lock,
// if it was given one. Move-only.
class TempFolder {
 public:
  TempFolder() = default;
  explicit TempFolder(std::filesystem::path path, int lock = -1) : path_(std::move(path)), lock_(lock) {}
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // The folder as a program that this process starts reaches it through the descriptor held,
  // "/proc/{process id}/fd/{n}", whatever is renamed on the way to path() meanwhile; path() when
  // the system shows no such entry for it.
  std::filesystem::path held_path() const;
  // Creates the new file `name` (mode 0600) in the folder held, with `bytes` as its whole content,
  // and gives its path below held_path(). Fails with the system's text.
  std::expected<std::filesystem::path, std::string> write_new_file(std::string_view name,
                                                                   std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path path_;
  int lock_ = -1;  // a descriptor of the folder that holds its lock
};

// Makes a new folder `parent`/`prefix`-{16 random hex digits} with mode 0700 (parents as
// needed), marked as in use by a lock that the returned guard holds until it removes the folder.
// The name is new: an existing entry is never used, so two builds at once, in one process or
// two, never share a folder. `parent` must be a folder that no user but this one and root can
// change, nor any folder on the way to it (platform/unshared_folder.h, open_unshared_folder): one that
// others may write must be sticky, or another user could rename the new folder away and put one
// of their own in its place. Otherwise this fails with "the temporary folder {parent} is not safe
// for private folders: {why} (set TMPDIR to a folder that only you or root can change)".
// Other failures: the system's error text.
std::expected<TempFolder, std::string> make_unique_private_dir(const std::filesystem::path& parent,
                                                               std::string_view prefix);

// Removes the leftovers of runs that ended before their guard could act (killed, or the folder
// could not be removed): the folders `parent`/`prefix`-{process id}-{16 hex digits}, as
// make_unique_private_dir names them when its prefix is "`prefix`-{process id}", whose lock no
// one holds. The lock, not the process id, tells a live run's folder, so a run in another pid
// namespace that shares the folder keeps its own. Only real folders (not links) owned by this
// user are removed; other users' entries and other names stay, and nothing is removed from a
// `parent` that make_unique_private_dir refuses. Best effort: what cannot be removed stays.
// Returns how many folders were removed.
std::size_t remove_stale_private_dirs(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace platform
