#pragma once
// Writing a whole output file so that a failed or killed write never destroys the file it
// replaces and never leaves a partial file behind.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace platform {

// Writes `bytes` as the whole content of `target`, creating or replacing it (mode 0666 less the
// umask). The bytes go to an unnamed file in the target's folder (O_TMPFILE), which is flushed to
// disk and only then given a name, so a run killed before that leaves nothing. Where the file
// system has no unnamed files, a new temporary file ".brisolet-{random}.tmp" in that folder
// takes their place (a killed run can leave that one behind). The finished file is renamed over
// the target and the folder is flushed after the rename. On any failure the temporary file is
// removed, an earlier file at `target` stays as it was, and the error is the system's text
// (strerror), e.g. "No space left on device". A link at `target` is replaced by the new file,
// not written through.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes);

// Test seam: while set, called after each piece the writer has written, with the count written
// so far (a test kills its own process there). Not for use outside tests; not thread-safe.
using WriteProgressHook = std::function<void(std::size_t written)>;
void set_write_progress_hook_for_testing(WriteProgressHook hook);

// Test seam: while true, the writer behaves as on a file system without unnamed files.
void set_unnamed_files_unsupported_for_testing(bool unsupported);

}  // namespace platform
