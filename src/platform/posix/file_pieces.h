#pragma once
// Reads and writes of whole spans in pieces, and the one copy of a file's content that the
// writers share (a kept copy, a restore, a file taken from another file system).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "platform/file_write.h"

namespace platform {

// Pieces of at most 64 MiB: Linux writes at most 0x7ffff000 bytes per call anyway, and smaller
// pieces let the progress seam see a write midway.
inline constexpr std::size_t kPiece = std::size_t{64} << 20;

// Pieces of a copy and of a rewrite in place; the progress seam sees each.
inline constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// The seam of set_write_progress_hook_for_testing.
WriteProgressHook& write_progress_hook();

// Writes all of `bytes` at `offset`, in pieces of at most `most`; the errno on failure.
std::expected<void, int> pwrite_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                    std::size_t most = kPiece);

// Fills `into` from `offset` unless the file ends first; the count read.
std::expected<std::size_t, int> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> into);

// Where each piece of a copy goes, with its offset in the file copied.
using CopyPieceSink = std::function<std::expected<void, int>(std::uint64_t at, std::span<const std::uint8_t> piece)>;

// Reads the regular file `from` from its start in pieces of kCopyPiece and hands each to `put`:
// `size` bytes when given (a file that ends sooner fails with EIO), else up to its end. Gives the
// count copied, or the errno of the read or of `put`.
std::expected<std::uint64_t, int> copy_file_content(int from, std::optional<std::uint64_t> size,
                                                    const CopyPieceSink& put);

// Flushes the folder `dir` (any descriptor, O_PATH too) so that a new name in it is durable. The
// file is already in place then, so a folder that cannot be flushed is not a failure.
void flush_folder(int dir);

}  // namespace platform
