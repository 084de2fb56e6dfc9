#include "package/archive/entry_tree.h"

#include <algorithm>
#include <limits>
#include <map>
#include <new>

#include <fmt/format.h>

namespace package {
namespace {

const std::string kSizeOverflow =
    fmt::format("归档文件大小总和超出 {} 字节", std::numeric_limits<std::uint64_t>::max());
const std::string kTooDeep = fmt::format("归档目录层级过深: 超过 {} 层", kMaxTreeDepth);

bool add_checked(std::uint64_t& total, std::uint64_t value) {
  if (value > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += value;
  return true;
}

// A node of the working tree, kept in an arena: children are created after their parents, so a
// child's index is always greater than its parent's.
struct WorkNode {
  std::map<std::string, std::size_t, std::less<>> children;  // ascending byte order of names
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> link_target;
  const std::string* name = nullptr;  // the key in the parent's map (map keys do not move)
  std::size_t depth = 0;
};

struct WorkTree {
  std::vector<WorkNode> nodes{WorkNode{}};

  // The node below `from` reached through `pieces`, creating the missing ones.
  std::expected<std::size_t, std::string> descend(std::size_t from, std::span<const std::string_view> pieces) {
    std::size_t at = from;
    for (const auto piece : pieces) {
      auto& children = nodes[at].children;
      if (auto found = children.find(piece); found != children.end()) {
        at = found->second;
        continue;
      }
      const std::size_t depth = nodes[at].depth + 1;
      if (depth > kMaxTreeDepth) return std::unexpected(kTooDeep);
      const std::size_t index = nodes.size();
      auto inserted = children.emplace(std::string(piece), index).first;
      WorkNode node;
      node.name = &inserted->first;
      node.depth = depth;
      nodes.push_back(std::move(node));
      at = index;
    }
    return at;
  }
};

// The pieces one header name adds to a path: split at "/" and "\" (Windows path rules, so both
// separate), empty pieces dropped, "." dropped unless it would be the first piece of the whole
// path. `path_empty` says whether the path above holds no piece yet.
void split_name(std::string_view name, bool path_empty, std::vector<std::string_view>& pieces) {
  pieces.clear();
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (!piece.empty() && !(piece == "." && !(path_empty && pieces.empty()))) pieces.push_back(piece);
    start = end + 1;
  }
}

// A directory of the header being walked, with the working node its path leads to once an entry
// below it needs one (folders without entries never get a node).
struct Frame {
  std::size_t header_node;
  std::size_t next_child = 0;
  std::vector<std::string_view> pieces;  // what this directory's own name adds to the path
  bool path_empty = true;                // the path down to and including this directory
  std::optional<std::size_t> work;
};

// Gives the working node of the innermost frame, creating the nodes of the frames above that have
// none yet. Each frame is given its node once, so the work stays linear in the header's size.
std::expected<std::size_t, std::string> materialize(std::vector<Frame>& frames, WorkTree& tree) {
  std::size_t first = frames.size() - 1;
  while (!frames[first].work) --first;  // frames[0] always has the root
  for (std::size_t i = first + 1; i < frames.size(); ++i) {
    auto node = tree.descend(*frames[i - 1].work, frames[i].pieces);
    if (!node) return std::unexpected(node.error());
    frames[i].work = *node;
  }
  return *frames.back().work;
}

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t links = 0;
  std::uint64_t bytes = 0;
};

// Places one file or link entry below the innermost frame.
std::expected<void, std::string> place_entry(const AsarNode& entry, std::span<const std::string_view> pieces,
                                             bool path_empty, std::vector<Frame>& frames, WorkTree& tree,
                                             Totals& totals) {
  if (entry.kind == AsarNodeKind::Link) {
    ++totals.links;
  } else {
    ++totals.files;
    if (!add_checked(totals.bytes, entry.size)) return std::unexpected(kSizeOverflow);
  }
  if (path_empty) return {};  // counted, but it has no place in the tree
  auto parent = materialize(frames, tree);
  if (!parent) return std::unexpected(parent.error());
  auto at = tree.descend(*parent, pieces);
  if (!at) return std::unexpected(at.error());
  auto& node = tree.nodes[*at];
  // The later of two entries ending at one node wins.
  if (entry.kind == AsarNodeKind::Link) {
    node.link_target = entry.link_target;
    node.file_size.reset();
  } else {
    node.file_size = entry.size;
    node.link_target.reset();
  }
  return {};
}

std::expected<void, std::string> sort_children(TreeNode& node, const WorkNode& work, std::vector<TreeNode>& built) {
  node.children.reserve(work.children.size());
  for (const auto& [name, index] : work.children) node.children.push_back(std::move(built[index]));
  std::stable_sort(node.children.begin(), node.children.end(), tree_node_less);
  for (const auto& child : node.children) {
    if (!add_checked(node.size, child.size)) return std::unexpected(kSizeOverflow);
  }
  return {};
}

std::expected<EntryTree, std::string> build(const AsarHeader& header, std::string_view label) {
  EntryTree result;
  Totals totals;
  WorkTree tree;
  const AsarNode& top = header.nodes.at(0);
  if (top.kind != AsarNodeKind::Directory) {
    // The top node itself is an entry with an empty path.
    std::vector<Frame> none;
    if (auto placed = place_entry(top, {}, true, none, tree, totals); !placed) return std::unexpected(placed.error());
  } else {
    std::vector<Frame> frames;
    frames.push_back(Frame{0, 0, {}, true, 0});
    std::vector<std::string_view> pieces;
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const AsarNode& directory = header.nodes[frame.header_node];
      if (frame.next_child == directory.children.size()) {
        frames.pop_back();
        continue;
      }
      const auto& [name, index] = directory.children[frame.next_child++];
      const bool path_empty_above = frame.path_empty;
      split_name(name, path_empty_above, pieces);
      const bool path_empty = path_empty_above && pieces.empty();
      const AsarNode& child = header.nodes[index];
      if (child.kind == AsarNodeKind::Directory) {
        // Depth first: the folder is walked before its remaining siblings. `frame` is not used
        // after this point, since the push may move it.
        frames.push_back(Frame{index, 0, pieces, path_empty, std::nullopt});
        continue;
      }
      if (auto placed = place_entry(child, pieces, path_empty, frames, tree, totals); !placed) {
        return std::unexpected(placed.error());
      }
    }
  }

  // Children have greater indices than their parents, so going down from the last index builds
  // every node after all of its children.
  std::vector<TreeNode> built(tree.nodes.size());
  for (std::size_t i = tree.nodes.size(); i-- > 1;) {
    const WorkNode& work = tree.nodes[i];
    TreeNode& node = built[i];
    node.name = *work.name;
    if (work.link_target) {
      // A link shows no children, whatever lies below its name.
      node.kind = TreeKind::Symlink;
      node.link_target = work.link_target;
      continue;
    }
    if (work.children.empty()) {
      node.kind = TreeKind::File;
      node.size = work.file_size.value_or(0);
      continue;
    }
    node.kind = TreeKind::Directory;
    node.size = work.file_size.value_or(0);
    if (auto sorted = sort_children(node, work, built); !sorted) return std::unexpected(sorted.error());
  }
  result.root.name = std::string(label);
  result.root.kind = TreeKind::Directory;
  if (auto sorted = sort_children(result.root, tree.nodes[0], built); !sorted) return std::unexpected(sorted.error());
  result.file_count = totals.files;
  result.symlink_count = totals.links;
  result.total_bytes = totals.bytes;
  return result;
}

int kind_rank(TreeKind kind) {
  switch (kind) {
    case TreeKind::Directory:
      return 0;
    case TreeKind::Symlink:
      return 1;
    case TreeKind::File:
      break;
  }
  return 2;
}

}  // namespace

std::string_view tree_kind_text(TreeKind kind) {
  switch (kind) {
    case TreeKind::Directory:
      return "directory";
    case TreeKind::Symlink:
      return "symlink";
    case TreeKind::File:
      break;
  }
  return "file";
}

TreeNode::~TreeNode() {
  if (children.empty()) return;
  std::vector<TreeNode> pending;
  pending.swap(children);
  while (!pending.empty()) {
    TreeNode last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.children) pending.push_back(std::move(child));
    last.children.clear();  // every element was moved from and holds no children
  }
}

bool tree_node_less(const TreeNode& a, const TreeNode& b) {
  const int ra = kind_rank(a.kind);
  const int rb = kind_rank(b.kind);
  if (ra != rb) return ra < rb;
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), shorter first
  // on a common prefix.
  return a.name < b.name;
}

std::expected<EntryTree, std::string> build_entry_tree(const AsarHeader& header, std::string_view label) {
  try {
    return build(header, label);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("内存不足: 无法建立文件树"));
  }
}

json::Object tree_node_to_json(const TreeNode& node) {
  json::Object out;
  // Each node is written into the slot its parent reserved for it: a "children" array is sized
  // once and never grows afterwards, so the slots stay where they are.
  std::vector<std::pair<const TreeNode*, json::Object*>> pending{{&node, &out}};
  while (!pending.empty()) {
    const auto [current, slot] = pending.back();
    pending.pop_back();
    *slot = json::Object::object();
    (*slot)["name"] = current->name;
    (*slot)["kind"] = std::string(tree_kind_text(current->kind));
    (*slot)["size"] = current->size;
    if (current->link_target) (*slot)["linkTarget"] = *current->link_target;
    if (current->children.empty()) continue;
    json::Object& children = (*slot)["children"];
    children = json::Object::array();
    children.get_ref<json::Object::array_t&>().resize(current->children.size());
    for (std::size_t i = current->children.size(); i-- > 0;) pending.emplace_back(&current->children[i], &children[i]);
  }
  return out;
}

}  // namespace package
