#pragma once
// The folder walk as packing sees it: platform::walk_folder (depth first, in listing order, loops
// caught by folder identity) with the items packing has no use for left out.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace package {

enum class WalkKind {
  File,       // a plain file (or, when links are followed, a link to one)
  Directory,  // a folder (or a followed link to one), reported before its contents
  Link,       // a link that is not followed
  Other,      // anything else: fifo, socket, device
};

struct WalkItem {
  // The root as given, then "/" and the item's path below it.
  std::filesystem::path path;
  WalkKind kind;
  // True when the item is a link (followed or not): its canonical form may differ from `path`
  // in the last component.
  bool is_link = false;
};

// Stops the walk with a message when it returns an error.
using WalkVisitor = std::function<std::expected<void, std::string>(const WalkItem&)>;

// Walks everything below `root` (not the root itself). The root is followed when it is a link;
// links below it are followed only with `follow_links`. An item that fails (a folder that cannot
// be listed or whose listing breaks off, a dangling link, a link back to a folder being walked)
// is skipped silently: none of an unreadable folder's entries are visited. Fails with the
// system's text (strerror) when the root itself cannot be listed (a listing that breaks off
// included), or with the visitor's message.
std::expected<void, std::string> walk_folder(const std::filesystem::path& root, bool follow_links,
                                             const WalkVisitor& visit);

}  // namespace package
