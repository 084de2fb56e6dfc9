#pragma once
// Writing a whole output file so that a failed write never destroys the file it replaces.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// Writes `bytes` as the whole content of `target`, creating or replacing it. The bytes go to a
// new temporary file in the target's folder (".brisolet-{random}.tmp", mode 0666 less the umask),
// which is flushed to disk and then renamed over the target; the folder is flushed after the
// rename. On any failure the temporary file is removed, an earlier file at `target` stays as it
// was, and the error is the system's text (strerror), e.g. "No space left on device".
// A link at `target` is replaced by the new file, not written through.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::span<const std::uint8_t> bytes);

}  // namespace platform
