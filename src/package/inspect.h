#pragma once
// `inspect_zemo`: the entry tree of an unsigned package or a plain archive. There is no branch
// for signed packages: their header bytes are read as an archive header and refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "package/archive/entry_tree.h"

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

}  // namespace package
