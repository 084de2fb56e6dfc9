#include "platform/folder_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What one walk saw, as "relative:kind" items joined by ";" and then "|" and the outcome.
std::string walk_text(const fs::path& root, const WalkOptions& options, const WalkFilter& leave_out = {}) {
  std::string seen;
  auto walked = walk_folder(root, options, [&](const WalkItem& item) -> std::expected<void, std::string> {
    const char* kind = item.kind == FileKind::File ? "f" : item.kind == FileKind::Directory ? "d" : item.kind == FileKind::Link ? "l" : "o";
    seen += item.relative + ":" + kind + (item.leads_back ? "^" : "") + ";";
    return {};
  }, leave_out);
  if (walked) return seen + "|ok";
  const char* failure = walked.error().failure == WalkFailure::OpenFolder ? "open" : walked.error().failure == WalkFailure::ReadFolder ? "read" : "visitor";
  const std::string at = walked.error().relative.empty() ? "" : " " + walked.error().relative;
  return seen + "|" + failure + at + ": " + walked.error().text;
}

// Listing faults injected through the seam: a listing that breaks off midway makes that folder
// unreadable as a whole (none of its entries are used), where the walk used to go on with the
// entries read so far.
TEST(WalkFolder, AListingThatBreaksOffIsUnreadableAsAWhole) {
  support::TempTree tree;
  tree.write("sub/a", "a");
  tree.write("sub/b", "b");
  const fs::path root = tree.root();
  struct Case {
    const char* name;
    fs::path failing;    // the folder whose listing breaks off after its first entry
    bool unreadable_fails;
    std::string expected;
  };
  const Case cases[] = {
      {"below the root, passed over", root / "sub", false, "sub:d;|ok"},
      {"below the root, failing the walk", root / "sub", true, "sub:d;|read sub: Input/output error"},
      {"the root itself", root, false, "|read: Input/output error"},
  };
  for (const auto& c : cases) {
    set_listing_fault_for_testing([&](const fs::path& folder, std::size_t read) { return folder == c.failing && read == 1 ? EIO : 0; });
    EXPECT_EQ(walk_text(root, WalkOptions{.follow_links = false, .unreadable_fails = c.unreadable_fails}), c.expected) << c.name;
    set_listing_fault_for_testing({});
  }
  // Without a fault both entries come.
  const std::string whole = walk_text(root, {});
  EXPECT_NE(whole.find("sub/a:f;"), std::string::npos) << whole;
  EXPECT_NE(whole.find("sub/b:f;"), std::string::npos) << whole;

  set_listing_fault_for_testing([](const fs::path&, std::size_t) { return EIO; });
  auto listing = list_folder(root);
  set_listing_fault_for_testing({});
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().failure, ListingFailure::Read);
}

// With links followed, a link that leads nowhere is still reported (the application scan lists
// it) and a link back to a folder being walked is reported and not entered.
TEST(WalkFolder, FollowedLinksReportDanglingAndLoopingOnes) {
  support::TempTree tree;
  tree.write("d/x", "x");
  tree.link("d/back", "..");
  tree.link("gone", "missing");
  const std::string text = walk_text(tree.root(), WalkOptions{.follow_links = true, .unreadable_fails = false});
  EXPECT_NE(text.find("d/back:d^;"), std::string::npos) << text;
  EXPECT_NE(text.find("gone:l;"), std::string::npos) << text;
  EXPECT_EQ(text.find("d/back/"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("|ok")) << text;
  EXPECT_EQ(walk_text(tree / "missing", {}), "|open: No such file or directory");
}

// An entry left out is neither visited nor listed: a folder below it that cannot be read does not
// fail the walk.
TEST(WalkFolder, AnEntryLeftOutIsNotEntered) {
  support::TempTree tree;
  tree.write("keep/a", "a");
  tree.write("skip/inner/b", "b");
  tree.write("skip.txt", "c");
  const fs::path unreadable = tree / "skip/inner";
  set_listing_fault_for_testing([&](const fs::path& folder, std::size_t) { return folder == unreadable ? EACCES : 0; });
  const WalkOptions options{.follow_links = false, .unreadable_fails = true};
  std::string text = walk_text(tree.root(), options, [](const WalkItem& item) { return item.relative == "skip" || item.relative == "skip.txt"; });
  EXPECT_NE(text.find("keep/a:f;"), std::string::npos) << text;
  EXPECT_EQ(text.find("skip"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("|ok")) << text;
  text = walk_text(tree.root(), options);
  EXPECT_TRUE(text.ends_with("|read skip/inner: Permission denied")) << text;
  set_listing_fault_for_testing({});
}

}  // namespace
}  // namespace platform
