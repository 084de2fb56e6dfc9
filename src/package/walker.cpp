#include "package/walker.h"

#include "platform/folder_walk.h"

namespace package {

namespace {

WalkKind kind_of(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::File: return WalkKind::File;
    case platform::FileKind::Directory: return WalkKind::Directory;
    case platform::FileKind::Link: return WalkKind::Link;
    case platform::FileKind::Other: break;
  }
  return WalkKind::Other;
}

}  // namespace

std::expected<void, std::string> walk_folder(const std::filesystem::path& root, bool follow_links,
                                             const WalkVisitor& visit) {
  const platform::WalkOptions options{.follow_links = follow_links, .unreadable_fails = false};
  auto walked = platform::walk_folder(root, options, [&](const platform::WalkItem& item) -> std::expected<void, std::string> {
    // A followed link that leads nowhere, or back to a folder being walked, is no item of the
    // package.
    if (follow_links && item.is_link && (item.kind == platform::FileKind::Link || item.leads_back)) return {};
    return visit(WalkItem{item.path, kind_of(item.kind), item.is_link});
  });
  if (!walked) return std::unexpected(std::move(walked.error().text));
  return {};
}

}  // namespace package
