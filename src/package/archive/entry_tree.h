#pragma once
// The entry tree of an archive as preview and inspection show it: the archive header's files and
// links placed by their "/"-joined paths, with counts, sizes and the sibling order of the page.
//
// Neither building, converting nor destroying a tree recurses. The tree's depth is capped at
// kMaxTreeDepth levels because the command answer is written by a recursive JSON writer on the
// thread that runs the window: an archive whose names hold thousands of separators would
// otherwise end the process instead of getting a message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "package/archive/archive_reader.h"

namespace package {

inline constexpr std::size_t kMaxTreeDepth = 1024;

enum class TreeKind { Directory, Symlink, File };

// "directory", "symlink" or "file".
std::string_view tree_kind_text(TreeKind kind);

// One node of the shown tree. Move-only: its destructor takes subtrees apart with an explicit
// stack.
struct TreeNode {
  std::string name;
  TreeKind kind = TreeKind::File;
  std::uint64_t size = 0;                 // 0 for a link
  std::optional<std::string> link_target;  // links only
  std::vector<TreeNode> children;          // in sibling order (tree_node_less)

  TreeNode() = default;
  TreeNode(TreeNode&&) noexcept = default;
  TreeNode& operator=(TreeNode&&) noexcept = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  ~TreeNode();
};

// Sibling order: directories, then links, then files; within one kind by the names' bytes, a
// name that is a prefix of the other first.
bool tree_node_less(const TreeNode& a, const TreeNode& b);

struct EntryTree {
  std::uint64_t file_count = 0;
  std::uint64_t symlink_count = 0;
  std::uint64_t total_bytes = 0;  // sum of the file entries' sizes
  TreeNode root;                  // kind "directory", named by the caller's label
};

// Flattens the header and places its entries, then builds the root named `label`:
// - entries come depth first, names in ascending byte order; a name contributes one level per
//   piece between "/" or "\" separators, empty pieces are dropped, and so is "." except as the
//   first piece of the whole path;
// - every file counts and adds its size, every link counts; an entry whose path has no piece (the
//   top node itself, or names made only of separators) adds nothing to the tree;
// - when two entries end at the same node the later one wins; folders without entries below them
//   do not appear;
// - a node holding a link is a "symlink" of size 0 without children; a node with children is a
//   "directory" whose size is its children's sizes plus its own file size; any other node is a
//   "file" of its size (0 when none).
// Fails with "归档文件大小总和超出 18446744073709551615 字节" when the sizes overflow 64 bits,
// "归档目录层级过深: 超过 1024 层" when an entry lies deeper than kMaxTreeDepth levels, and
// "内存不足: 无法建立文件树" when memory runs out.
std::expected<EntryTree, std::string> build_entry_tree(const AsarHeader& header, std::string_view label);

// The node as the answer's JSON object: "name", "kind", "size", "linkTarget" (links only),
// "children" (left out when empty). Built with an explicit stack.
json::Object tree_node_to_json(const TreeNode& node);

}  // namespace package
