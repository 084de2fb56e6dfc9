#pragma once
// Writing a whole output file so that a failed or killed write never destroys the file it
// replaces and never leaves a partial file behind.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>

#include "platform/path_walk.h"

namespace platform {

// Writes `bytes` as the whole content of `target`, creating or replacing it. A new file gets mode
// 0666 less the umask; one that replaces a regular file takes that file's mode, and its owner and
// group where the process may set them (as AtomicFileWriter::create). The bytes go to an unnamed
// file in the target's folder (O_TMPFILE), which is flushed to disk and only then given a name,
// so a run killed before that leaves nothing. Where the file system has no unnamed files, a new
// temporary file ".brisolet-{random}.tmp" in that folder takes their place (a killed run can leave
// that one behind). The finished file is renamed over the target and the folder is flushed after
// the rename. On any failure the temporary file is removed, an earlier file at `target` stays as
// it was, and the error is the system's text (strerror), e.g. "No space left on device", naming
// what the system refused as AtomicFileWriter's does. A link at `target` is replaced by the new
// file, not written through. The path is walked by the rule for shared folders
// (platform/shared_folder_rule.h), which also decides, before anything is written, whether an
// entry at `target` may be replaced: one another user owns in a folder that others may write to
// is refused, naming it ("Permission denied: not writing into {target}, ..." or "... not
// replacing the link {target}, ...").
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes);

// write_file_atomically for a file the user keeps (a configuration file): replaces only a
// regular file. A symbolic link at `target`, or a chain of them, is followed and the file it
// leads to is replaced, so the link stays a link; a link that leads nowhere yet creates the file
// it names. A target that exists and is not a regular file is refused untouched: "Is a
// directory" for a folder, "Not a regular file" for a pipe, socket or device; a chain of more than
// 40 links fails with "Too many levels of symbolic links". Every link, at the last name or at a
// folder above it, every folder on the way and the file itself are taken only where the rule for
// shared folders (platform/shared_folder_rule.h) lets this process, whatever the system's settings
// (fs.protected_symlinks, fs.protected_regular): a link another user owns in a folder that others
// may write to is refused, nothing written, with "Permission denied: not following the link
// {link}, which another user owns in {kind}"; an existing file there that neither this user, root
// nor the folder's owner owns (another user made it, or a hard link to a file of theirs) is
// refused untouched with "Permission denied: not writing into {file}, which another user owns in
// {kind}".
//
// An existing file stays what it was: the new one takes its mode, and its owner and group where
// the process may set them (only a privileged process gives a file to another user). The process
// must be allowed to write the existing file itself; one it may not write (read-only, or another
// user's) is refused untouched with "Permission denied", even where its folder would let it be
// replaced. A file with more than one name (hard links) cannot be replaced without splitting
// them, so it is rewritten in place: first a copy of its old content, with its mode and owner, is
// put beside it as "{name}.brisolet-{16 hex digits}.backup" (named only once whole and on disk),
// then the file is rewritten and flushed and the copy removed. A write killed midway leaves the
// copy beside the file, holding the whole old content; a write that fails midway puts the old
// content back from the copy, and leaves the copy only when that fails too. A copy that a killed
// write left is put back before the next write (see mend_cut_rewrite).
std::expected<void, std::string> write_regular_file_atomically(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes);

// Mends the file at `path` (links followed as write_regular_file_atomically follows them) when a
// rewrite in place of it was cut short: where its kept copy "{name}.brisolet-{16 hex digits}.backup"
// lies beside it and no write under way holds it, the copy's text is put back into the file,
// flushed, and the copy removed. write_regular_file_atomically does this itself before it writes;
// a reader of the file asks first. Gives what was done, for the log: "restored {file} from {copy},
// the copy of its earlier text that a write cut short left beside it"; or, where several such
// copies lie beside it (left by versions that did not mend), none is used and all stay: "left
// {file} as it is beside {n} copies of earlier texts that writes cut short left ({copy}, ...):
// which of them holds the text to keep is not known"; nullopt when there was nothing to mend.
// Fails as write_regular_file_atomically does, or with "could not restore {file} from {copy}:
// {text}" / "could not remove {copy}: {text}", the text the system's.
std::expected<std::optional<std::string>, std::string> mend_cut_rewrite(const std::filesystem::path& path);

// The same way of writing for an output made piece by piece: appends, positioned writes (for
// fields known only at the end) and reads back, into a file that no name shows until `commit`
// flushes it and puts it at the target as write_file_atomically does. A writer dropped before
// `commit`, or a failed commit, leaves nothing behind and the earlier file as it was. Every
// failure is the system's text; one the system refused (EACCES, EPERM) names what it refused:
// "{text}: cannot write into the folder {folder}", "{text}: cannot replace {target}". Move-only. `read_at` and `write_at` within the size written so far
// may run on several threads at once.
//
// Once a large file is under way, a thread of the writer's own flushes what has been written so
// far to disk every few MiB while more is written, so that the flush in `commit` waits only for
// the last of it (on a disk behind a host's cache that flush otherwise costs about as long as the
// whole write). A failure of one of those flushes fails the commit. A long file that the commit
// replaces is freed on a thread of its own after the rename, so the commit does not wait for the
// file system to free it.
class AtomicFileWriter {
 public:
  // A new file gets mode 0666 less the umask. Where a regular file stands at `target`, the new one
  // takes its mode (set-id bits too), and its owner and group where the process may set them (only
  // a privileged process gives a file to another user, but any may give it one of its own groups),
  // before anything is written; where the owner or group stays another, it keeps only the owner's
  // bits of that mode. A link at `target` is not looked through: the new file replaces it and gets
  // the mode of a new file. The path is walked, and an entry at `target` refused, as for
  // write_file_atomically, and the folder reached is held: the commit puts the file there whatever
  // is renamed meanwhile.
  static std::expected<AtomicFileWriter, std::string> create(const std::filesystem::path& target);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  std::expected<void, std::string> append(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Fills `into` from `offset` unless the file ends first; the count read.
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> into);
  std::uint64_t size() const { return size_; }

  std::expected<void, std::string> commit();

 private:
  struct Flusher;

  friend std::expected<void, std::string> write_regular_file_atomically(const std::filesystem::path& target,
                                                                        std::span<const std::uint8_t> bytes);

  // `create` for a new file at the walked name `at` that takes the attributes of the file whose
  // stat the caller holds as `like` (none when null, or when it is not a regular file); `kept`
  // says whether its owner and group were kept as well.
  static std::expected<AtomicFileWriter, std::string> create_like(PathEnd at, const struct stat* like, bool* kept);

  AtomicFileWriter();
  // `append` with the errno of a failure.
  std::expected<void, int> append_bytes(std::span<const std::uint8_t> bytes);
  void discard();
  void written_up_to(std::uint64_t end);
  int stop_flushing();

  std::filesystem::path shown_;  // the target as walked, for the texts of refusals
  FolderHandle folder_;
  std::string name_;       // the target's name in `folder_`
  std::string temp_name_;  // in `folder_`; empty while the file is unnamed
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t flush_from_ = 0;  // the size at which the background flusher is next woken
  // The mode given again at the commit when it holds set-id bits, which a write by a process
  // without CAP_FSETID clears; 0 for none.
  std::uint32_t set_id_mode_ = 0;
  std::unique_ptr<Flusher> flusher_;
};

// Test seam: while set, called after each piece the writers (both) have written, with the count written
// so far (a test kills its own process there). Not for use outside tests; not thread-safe.
using WriteProgressHook = std::function<void(std::size_t written)>;
void set_write_progress_hook_for_testing(WriteProgressHook hook);

// Test seam: while true, the writer behaves as on a file system without unnamed files.
void set_unnamed_files_unsupported_for_testing(bool unsupported);

// Test seam: while not 0, the background flushes of AtomicFileWriter fail with this errno
// instead of flushing (the last flush in `commit` still runs).
void set_background_flush_error_for_testing(int error);

}  // namespace platform
