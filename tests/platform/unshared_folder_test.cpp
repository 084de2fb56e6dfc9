#include "platform/unshared_folder.h"
#include "platform/private_temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr uid_t kAnother = 4242;  // a user id no account has

std::string opened(const fs::path& path) {
  auto folder = open_unshared_folder(path);
  return folder ? std::string("ok") : folder.error();
}

// Run as "nobody": this user is nobody, root is root and another user is kAnother. Each row's
// folder lies in a folder of root's (0755) and gets its owner and mode before the check.
TEST(UnsharedFolder, OwnerAndModeOfTheFolderAndOfThoseOnTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  support::TempTree tree;
  struct Row {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string expected;  // "ok", or the refusal after the folder's path
  };
  const Row rows[] = {
      {"self-0700", kNobody, 0700, "ok"},
      {"self-0755", kNobody, 0755, "ok"},
      {"self-0777", kNobody, 0777, " may be written by other users and is not sticky"},
      {"self-1777", kNobody, 01777, "ok"},
      {"root-0755", 0, 0755, "ok"},
      {"root-1777", 0, 01777, "ok"},
      {"root-0777", 0, 0777, " may be written by other users and is not sticky"},
      {"root-0775", 0, 0775, " may be written by other users and is not sticky"},
      {"root-2775", 0, 02775, " may be written by other users and is not sticky"},
      {"root-1775", 0, 01775, "ok"},
      {"other-0755", kAnother, 0755, " belongs to another user (uid 4242)"},
      {"other-1777", kAnother, 01777, " belongs to another user (uid 4242)"},
      {"other-0700", kAnother, 0700, " belongs to another user (uid 4242)"},
  };
  for (const Row& row : rows) {
    const fs::path path = tree.mkdir(row.name);
    ASSERT_EQ(::chown(path.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
  }
  // A folder of root's is no better than the folder above it that another user may rename.
  const fs::path above = tree.mkdir("other-above/root-0755");
  ASSERT_EQ(::chown(above.parent_path().c_str(), kAnother, kAnother), 0);
  const fs::path open_above = tree.mkdir("open-above/root-0755");
  ASSERT_EQ(::chmod(open_above.parent_path().c_str(), 0777), 0);
  // Links on the way: followed when this user or root owns them.
  struct Link {
    const char* name;
    uid_t owner;
    std::string expected;
  };
  const Link links[] = {
      {"link-of-root", 0, "ok"},
      {"link-of-self", kNobody, "ok"},
      {"link-of-another", kAnother, " is a link that another user owns (uid 4242)"},
  };
  for (const Link& link : links) {
    const fs::path path = tree.link(link.name, "root-0755");
    ASSERT_EQ(::lchown(path.c_str(), link.owner, link.owner), 0);
  }
  // A link of root's that leads into another user's folder takes the target's verdict.
  tree.link("link-to-other", tree / "other-0755");

  auto out = support::run_unprivileged([&] {
    std::string lines;
    for (const Row& row : rows) lines += opened(tree / row.name) + "\n";
    lines += opened(above) + "\n" + opened(open_above) + "\n";
    for (const Link& link : links) lines += opened(tree / link.name) + "\n";
    lines += opened(tree / "link-to-other") + "\n";
    lines += opened(tree / "missing") + "\n";
    return lines;
  });
  ASSERT_TRUE(out.has_value());
  std::string expected;
  const auto verdict = [](const fs::path& path, const std::string& text) {
    return (text == "ok" ? text : path.string() + text) + "\n";
  };
  for (const Row& row : rows) expected += verdict(tree / row.name, row.expected);
  expected += verdict(above.parent_path(), " belongs to another user (uid 4242)");
  expected += verdict(open_above.parent_path(), " may be written by other users and is not sticky");
  for (const Link& link : links) expected += verdict(tree / link.name, link.expected);
  expected += verdict(tree / "other-0755", " belongs to another user (uid 4242)");
  expected += verdict(tree / "missing", ": No such file or directory");
  EXPECT_EQ(*out, expected);
}

// The temporary root: another user's, or one open to all without the sticky bit, is refused with
// a text that names it and TMPDIR; nothing is made in it and nothing is swept from it.
TEST(UnsharedFolder, APrivateFolderIsMadeOnlyUnderASafeRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  support::TempTree tree;
  struct Row {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* why;  // nullptr: made
  };
  const Row rows[] = {
      {"own", 0, 0700, nullptr},
      {"shared-sticky", 0, 01777, nullptr},
      {"shared", 0, 0777, "may be written by other users and is not sticky"},
      {"foreign", kAnother, 0777, "belongs to another user (uid 4242)"},
      {"foreign-closed", kAnother, 0755, "belongs to another user (uid 4242)"},
  };
  const std::string leftover = "brisolet-nsis-1-0123456789abcdef";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = tree.mkdir(row.name);
    tree.mkdir(std::string(row.name) + "/" + leftover);
    ASSERT_EQ(::chown(root.c_str(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod(root.c_str(), row.mode), 0);
    auto made = make_unique_private_dir(root, "brisolet-nsis-1");
    EXPECT_EQ(remove_stale_private_dirs(root, "brisolet-nsis"), row.why == nullptr ? 1u : 0u);
    if (row.why == nullptr) {
      ASSERT_TRUE(made.has_value()) << made.error();
      EXPECT_EQ(made->path().parent_path(), root);
      continue;
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "the temporary folder " + root.string() + " is not safe for private folders: " +
                                root.string() + " " + row.why +
                                " (set TMPDIR to a folder that only you or root can change)");
    EXPECT_EQ(support::names_in(root), std::vector<std::string>{leftover});
  }
}

std::string slurp(const fs::path& path) { return support::read_text_file(path).value_or("<unreadable>"); }

// What is written into the folder held, and read back through held_path(), is the folder's own
// even once its name leads elsewhere; a child program reads it there too.
TEST(UnsharedFolder, TheHeldFolderKeepsItsFilesWhenItsNameIsTaken) {
  support::TempTree tree;
  auto made = make_unique_private_dir(tree.mkdir("tmp"), "brisolet-update-1");
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::string bytes = "our package";
  auto file = made->write_new_file("brisolet-update.deb",
                                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->parent_path(), made->held_path());
  EXPECT_TRUE(made->held_path().string().starts_with("/proc/" + std::to_string(::getpid()) + "/fd/"));
  EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto again = made->write_new_file("brisolet-update.deb", {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "File exists");

  const fs::path name = made->path();
  fs::rename(name, tree / "moved-away");
  tree.write(name.lexically_relative(tree.root()).string() + "/brisolet-update.deb", "evil");
  EXPECT_EQ(slurp(*file), bytes);
  EXPECT_EQ(slurp(name / "brisolet-update.deb"), "evil");
  const std::string command = "cat '" + file->string() + "' > '" + (tree / "child-read").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(slurp(tree / "child-read"), bytes);
  // The guard leaves alone what its name now leads to.
  *made = TempFolder();
  EXPECT_EQ(slurp(name / "brisolet-update.deb"), "evil");
}

}  // namespace
}  // namespace platform
