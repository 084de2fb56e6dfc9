/*
 * Runs package::walk_folder over small temporary trees and checks which entries it reports, as
 * what kind and in what order. Most tests go through a helper that records each visited item
 * twice, as a list in walk order and as a map from path to kind, both relative to the root. The
 * map is compared with an expected one and the list shows order and repeats. Tests that need the
 * raw path, an early stop or a failed walk call walk_folder themselves with their own visitor.
 */
#include "package/walker.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using package::WalkKind;

const char* kind_name(WalkKind kind) {
  switch (kind) {
    case WalkKind::File: return "file";
    case WalkKind::Directory: return "dir";
    case WalkKind::Link: return "link";
    case WalkKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators; with no default label, a compiler can warn
  // when a new kind lacks a case.
  return "?";
}

struct Walked {
  std::vector<std::string> order;           // paths below the root, in walk order
  std::map<std::string, std::string> kind;  // path -> kind name
};

// Cuts the root and one separator: with root "/t/x", "/t/x/js/app.js" becomes "js/app.js". The
// root must not end in a slash, or the first letter of the name is lost too, and a path equal to
// the root makes substr throw.
std::string below(const fs::path& root, const fs::path& path) {
  return path.native().substr(root.native().size() + 1);
}

Walked walk(const fs::path& root, bool follow) {
  Walked w;
  auto r = package::walk_folder(root, follow, [&](const package::WalkItem& item) -> std::expected<void, std::string> {
    const auto rel = below(root, item.path);
    w.order.push_back(rel);
    w.kind[rel] = kind_name(item.kind);
    return {};
  });
  // The message is evaluated only when the check fails, so error() is not called on a result that
  // holds a value.
  EXPECT_TRUE(r) << r.error();
  return w;
}

// Depth first: everything below a folder comes right after it, before its next sibling.
void expect_depth_first(const Walked& w) {
  for (std::size_t i = 0; i < w.order.size(); ++i) {
    if (w.kind.at(w.order[i]) != "dir") continue;
    // The slash keeps a sibling such as "js2" from counting as an entry below "js".
    const std::string prefix = w.order[i] + "/";
    std::size_t j = i + 1;
    while (j < w.order.size() && w.order[j].starts_with(prefix)) ++j;
    // j is the first entry past the folder's unbroken run. For js, js/app.js, css it is 2, and a
    // js/ path from there on means the folder was left and entered again.
    for (std::size_t k = j; k < w.order.size(); ++k) {
      EXPECT_FALSE(w.order[k].starts_with(prefix)) << w.order[k] << " comes after a sibling of " << w.order[i];
    }
  }
}

class WalkerTree : public testing::Test {
 protected:
  void SetUp() override {
    tree.write("index.html", "i");
    tree.write("js/app.js", "a");
    tree.write("js/lib/x.js", "x");
    tree.write("css/s.css", "s");
    tree.mkdir("empty");
    tree.link("to_file", "index.html");
    tree.link("to_dir", "js");
    tree.link("dangling", "missing");
    // Relative targets are read from the link's own folder, so this climbs from js/lib to the
    // root, while "." in js/self is js itself.
    tree.link("js/lib/loop", "../..");  // back to the root
    tree.link("js/self", ".");
    support::make_fifo(tree / "pipe");
  }
  support::TempTree tree;
};

TEST_F(WalkerTree, WithoutFollowingReportsLinksAsLinks) {
  const auto w = walk(tree.root(), false);
  const std::map<std::string, std::string> expected{
      {"index.html", "file"}, {"js", "dir"},         {"js/app.js", "file"}, {"js/lib", "dir"},
      {"js/lib/x.js", "file"}, {"js/lib/loop", "link"}, {"js/self", "link"}, {"css", "dir"},
      {"css/s.css", "file"},   {"empty", "dir"},       {"to_file", "link"},   {"to_dir", "link"},
      {"dangling", "link"},    {"pipe", "other"}};
  EXPECT_EQ(w.kind, expected);
  // The map folds a path reported twice into one key; only the list's length reveals the repeat.
  EXPECT_EQ(w.order.size(), expected.size());
  expect_depth_first(w);
}

TEST_F(WalkerTree, FollowingResolvesLinksAndSkipsLoopsAndDanglingOnes) {
  const auto w = walk(tree.root(), true);
  // js is walked again under to_dir, so a folder seen earlier is not a loop; only one still being
  // walked is. The dangling link is left out without failing the walk.
  const std::map<std::string, std::string> expected{
      {"index.html", "file"}, {"js", "dir"},          {"js/app.js", "file"},       {"js/lib", "dir"},
      {"js/lib/x.js", "file"}, {"css", "dir"},        {"css/s.css", "file"},       {"empty", "dir"},
      {"to_file", "file"},     {"to_dir", "dir"},     {"to_dir/app.js", "file"},   {"to_dir/lib", "dir"},
      {"to_dir/lib/x.js", "file"}, {"pipe", "other"},
      // "to_dir/self" and "to_dir/lib/loop" lead back to folders being walked.
  };
  EXPECT_EQ(w.kind, expected);
  EXPECT_EQ(w.order.size(), expected.size());
  expect_depth_first(w);
}

TEST(Walker, FollowsTheRootWhenItIsALink) {
  support::TempTree tree;
  tree.write("real/a.txt", "a");
  const auto root = tree.link("alias", "real");
  const auto w = walk(root, false);
  // The link is followed even with follow off, and the root itself is not reported.
  EXPECT_EQ(w.order, std::vector<std::string>{"a.txt"});
}

TEST(Walker, KeepsTheRootAsGivenInEveryPath) {
  support::TempTree tree;
  tree.write("d/a.txt", "a");
  std::vector<std::string> paths;
  // The trailing slash must not be doubled in the reported path. The helper for relative paths is
  // unusable here, as it would cut "a.txt" to ".txt".
  const fs::path root = tree.root().native() + "/d/";
  auto r = package::walk_folder(root, false, [&](const package::WalkItem& item) -> std::expected<void, std::string> {
    paths.push_back(item.path.native());
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(paths, std::vector<std::string>{tree.root().native() + "/d/a.txt"});
}

TEST(Walker, DeepTreesNeedNoRecursion) {
  support::TempTree tree;
  std::string rel;
  for (int i = 0; i < 150; ++i) rel += "d/";
  tree.write(rel + "f", "x");
  const auto w = walk(tree.root(), true);
  // 150 nested folders plus the one file.
  EXPECT_EQ(w.order.size(), 151u);
  EXPECT_EQ(w.kind.at(rel + "f"), "file");
}

TEST(Walker, VisitorMessageStopsTheWalk) {
  support::TempTree tree;
  tree.write("a", "");
  tree.write("b", "");
  int seen = 0;
  auto r = package::walk_folder(tree.root(), false, [&](const package::WalkItem&) -> std::expected<void, std::string> {
    ++seen;
    return std::unexpected("stop here");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop here");
  // Holds whichever of the two files comes first: the second is never visited.
  EXPECT_EQ(seen, 1);
}

TEST(Walker, UnreadableFolderIsSkippedButAnUnreadableRootFails) {
  support::TempTree tree;
  tree.write("open/a.txt", "a");
  tree.write("locked/secret.txt", "s");
  tree.write("z.txt", "z");
  fs::permissions(tree / "locked", fs::perms::owner_all);  // 0700, owned by the test's user
  const auto root = tree.root();
  auto out = support::run_unprivileged([&]() {
    std::string seen;
    auto r = package::walk_folder(root, false, [&](const package::WalkItem& item) -> std::expected<void, std::string> {
      seen += below(root, item.path) + ";";
      return {};
    });
    // The result follows the last ";" directly, giving a string such as
    // "locked;open;open/a.txt;z.txt;ok|Permission denied", which the checks below split at the
    // bar.
    seen += r ? "ok" : "error";
    auto failed = package::walk_folder(root / "locked", false, [](const package::WalkItem&) -> std::expected<void, std::string> {
      return {};
    });
    seen += "|" + (failed ? std::string("ok") : failed.error());
    return seen;
  });
  ASSERT_TRUE(out);
  const auto parts = out->substr(0, out->find('|'));
  EXPECT_NE(parts.find("open/a.txt;"), std::string::npos) << *out;
  EXPECT_NE(parts.find("locked;"), std::string::npos) << *out;  // the folder itself is reported
  EXPECT_EQ(parts.find("secret"), std::string::npos) << *out;   // its contents are not
  // The first walk succeeded as a whole although one folder in it could not be read.
  EXPECT_TRUE(parts.ends_with("ok")) << *out;
  EXPECT_EQ(out->substr(out->find('|') + 1), "Permission denied");
}

}  // namespace
