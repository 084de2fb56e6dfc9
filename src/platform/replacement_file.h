#pragma once
// A file that takes the place of another only once it is whole. It is written under a temporary
// name beside its target, by us, or by a child program there or in a private folder it is then
// moved from, and then flushed to disk and renamed over the target, so an interrupted write never
// leaves a partial file under the target's name and never destroys the file there before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include <sys/types.h>

#include "platform/path_walk.h"

namespace platform {

class ReplacementFile {
 public:
  // Creates a new file ".brisolet-{16 random hex digits}.tmp" in the target's folder (`mode`
  // less the umask), open for `write`. Fails with the system's text ("{text}: cannot write into
  // the folder {folder}" when the system refuses a new file there); with "Is a directory" when
  // a folder stands at `target`, which no file can replace. The target's folder is walked and held,
  // and an entry at `target` that another user owns in a shared folder refused, naming it, as
  // AtomicFileWriter::create does, and `path()` is the temporary file's path through the
  // folders as walked, with no link in it.
  static std::expected<ReplacementFile, std::string> create(const std::filesystem::path& target, mode_t mode = 0666);

  // Picks a name ".brisolet-{process id}-{16 random hex digits}.tmp" that is not in use, without
  // creating it, for a child program that writes the file itself. The name is marked as in use by
  // a file beside it, "{the same name}.lock" for ".tmp", whose lock the object holds until the
  // file is committed or discarded. Fails as `create`, and with the system's text when the
  // folder takes no new file.
  static std::expected<ReplacementFile, std::string> reserve(const std::filesystem::path& target);

  // Removes from `folder` the files that `reserve` named and no one holds any longer (a run
  // killed while its child wrote), with their lock files: only regular files owned by this user.
  // The lock, not the process id in the name, tells a live run's file, so a run in another pid
  // namespace that writes into the same folder keeps its own. Best effort; returns how many
  // reserved files were removed.
  static std::size_t remove_stale_reserved(const std::filesystem::path& folder);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless `commit` put it in place.
  ~ReplacementFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  // Appends `bytes` to a file made by `create`. Fails with the system's text.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);

  // Puts the file at `source`, which a child program wrote, at the name `reserve` picked: it is
  // renamed there when it lies on the same file system, else copied into a new file there. Only
  // the folder held since `reserve` receives it, whatever has been renamed or linked at its path
  // meanwhile. `source` must lie in a folder no one else may write. Fails with the system's text,
  // e.g. "No space left on device" or "No such file or directory" for a folder that is gone; no
  // partial copy is left, and `commit` then fails as for a name nothing was written at.
  std::expected<void, std::string> take_file(const std::filesystem::path& source);

  // Closes our handle, flushes the file's content to disk (whoever wrote it), renames it over the
  // target (a link there is replaced, not followed) and flushes the folder. Fails with the
  // system's text ("{text}: cannot replace {target}" when the system refuses the rename), e.g. "No such file or directory" when nothing was written at `path()`; the
  // target is then as it was.
  std::expected<void, std::string> commit();

  // Whether `folder`, looked up by its path now (links followed), is the folder that this file
  // was made in: false once that folder was renamed away or its path leads elsewhere.
  bool lies_in(const std::filesystem::path& folder) const;

 private:
  ReplacementFile(PathEnd end, std::string temp_name, std::filesystem::path target, int fd);
  void discard();
  void let_go_of_name();

  std::filesystem::path path_;
  std::filesystem::path target_;
  FolderHandle folder_;
  std::string name_;       // the target's name in `folder_`
  std::string temp_name_;  // the temporary file's name in `folder_`; empty once committed
  int fd_ = -1;
  std::string lock_name_;  // `reserve`: the file in `folder_` whose lock marks the name as in use
  int lock_fd_ = -1;       // and the descriptor that holds that lock
};

}  // namespace platform
