#pragma once
// `inspect_zemo`: the entry tree of an unsigned package or a plain archive. There is no branch
// for signed packages: their header bytes are read as an archive header and refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive/entry_tree.h"
#include "platform/file_read.h"

namespace package {

struct InspectResult {
  std::string archive_path;  // the argument as given
  std::string label;         // package_label of the path
  std::uint64_t file_count = 0;
  std::uint64_t symlink_count = 0;
  std::uint64_t total_bytes = 0;
  TreeNode root;
};

// Answers "路径不是文件", "无法读取文件: {}", the unscrambler's texts, read_asar_header's texts
// or build_entry_tree's texts, unchanged.
std::expected<InspectResult, std::string> inspect_zemo(std::string_view path);

// The archive branch shared with preview: unscramble (input without the scrambled magic passes
// unchanged), read the archive header, build the tree with the label as the root's name.
std::expected<EntryTree, std::string> read_entry_tree(std::span<const std::uint8_t> file, std::string_view label);

// How much of a package the reader below takes at a time.
inline constexpr std::size_t kPackagePiece = std::size_t{4} << 20;

// The same answers and texts for the file that `reader` has open, of which `front` holds the
// first bytes already read, without holding the file: a plain archive is read up to the end of
// its header; a scrambled package that ends within its first `piece` bytes is read whole and
// given to the function above, and a longer one passes once through a buffer of about `piece`
// bytes (at least 64), its CRC-32 and its digest checked in the unscrambler's order while only
// the restored archive header is kept. Whether a header fits in the file is judged on the length
// the file had when opened. A failed read gives "无法读取文件: {}" with the system's text.
std::expected<EntryTree, std::string> read_entry_tree(platform::FileReader& reader, std::vector<std::uint8_t> front,
                                                      std::string_view label, std::size_t piece = kPackagePiece);

}  // namespace package
