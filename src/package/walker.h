#pragma once
// Depth-first folder walk for packing.
//
// Our own walker: std::filesystem's recursive iterator follows link loops until it throws and
// cannot skip a single unreadable folder and go on. This one keeps an explicit stack (no depth
// limit, no recursion), lists each folder in the order the file system gives, walks a subfolder
// as soon as it is met (before its remaining siblings), and catches loops by the (device, inode)
// of the folders being walked.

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
// be listed, a dangling link, a link back to a folder being walked) is skipped silently.
// Fails with the system's text (strerror) when the root itself cannot be listed, or with the
// visitor's message.
std::expected<void, std::string> walk_folder(const std::filesystem::path& root, bool follow_links,
                                             const WalkVisitor& visit);

}  // namespace package
