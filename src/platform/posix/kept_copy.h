#pragma once
// The copy of a hard-linked file's old text that its rewrite in place keeps beside it,
// "{name}.brisolet-{16 hex digits}.backup", and the mend that puts it back when a rewrite was
// cut short (platform/file_write.h, mend_cut_rewrite).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/path_walk.h"
#include "platform/posix/existing_file.h"

namespace platform {

// A new name for a kept copy of the file `file`.
std::expected<std::string, int> kept_copy_name(const std::string& file);

// Copies `size` bytes from `from` to `to` from the start, then cuts `to` there and flushes it;
// 0 or the errno.
int copy_over(int from, int to, std::uint64_t size);

// mend_cut_rewrite for the file at `end`, open as `existing`, which the rule for shared folders
// lets this process write into, when kept copies of it lie beside it.
std::expected<std::optional<std::string>, std::string> mend_if_cut(const PathEnd& end, ExistingFile& existing);

}  // namespace platform
