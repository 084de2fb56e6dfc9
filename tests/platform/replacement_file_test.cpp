#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/foreign_hold.h"
#include "support/shell_command.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ReplacementFile, TakesTheTargetsPlaceOnlyWhenCommitted) {
  support::TempTree tree;
  const fs::path target = tree.write("out/app.exe", "earlier");
  {
    auto file = ReplacementFile::create(target);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->path().parent_path(), target.parent_path());
    EXPECT_TRUE(file->path().filename().string().starts_with(".brisolet-"));
    ASSERT_TRUE(file->write(support::bytes_of("half")).has_value());
    EXPECT_EQ(support::read_text_file(target), "earlier");
  }  // dropped without a commit
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.exe"});
  EXPECT_EQ(support::read_text_file(target), "earlier");

  auto file = ReplacementFile::create(target);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->write(support::bytes_of("new ")).has_value());
  ASSERT_TRUE(file->write(support::bytes_of("content")).has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(support::read_text_file(target), "new content");
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.exe"});
}

TEST(ReplacementFile, AReservedNameIsWrittenByAnotherProgram) {
  support::TempTree tree;
  const fs::path target = tree.write("out/app.exe", "earlier");
  {
    auto nothing = ReplacementFile::reserve(target);
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    EXPECT_FALSE(fs::exists(nothing->path()));
    EXPECT_EQ(nothing->commit().error(), "No such file or directory");
    EXPECT_EQ(support::read_text_file(target), "earlier");
  }

  {
    // Whatever else stands at the name is not what the program wrote; it goes with the object.
    auto linked = ReplacementFile::reserve(target);
    ASSERT_TRUE(linked.has_value());
    fs::create_symlink(tree / "elsewhere", linked->path());
    EXPECT_EQ(linked->commit().error(), "Too many levels of symbolic links");
    EXPECT_EQ(support::read_text_file(target), "earlier");
  }

  auto written = ReplacementFile::reserve(target);
  ASSERT_TRUE(written.has_value());
  tree.write(written->path().lexically_relative(tree.root()).string(), "compiled");
  ASSERT_TRUE(written->commit().has_value());
  EXPECT_EQ(support::read_text_file(target), "compiled");
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.exe"});
}

// A run killed while its child wrote a reserved file leaves it; a later run removes it, and only
// it: not the files that live runs hold through their lock files (whatever process id their
// names carry), nor what else stands beside the target.
TEST(ReplacementFile, ReservedFilesThatNoRunHoldsAreRemoved) {
  support::TempTree tree;
  const std::string dead = support::ended_process_id();
  ASSERT_FALSE(dead.empty());
  const std::string self = std::to_string(::getpid());
  tree.mkdir("out");  // a name is reserved in the folder that is to hold the file
  auto ours = ReplacementFile::reserve(tree / "out/app.exe");
  ASSERT_TRUE(ours.has_value()) << ours.error();
  const std::string our_name = ours->path().filename().string();
  EXPECT_TRUE(our_name.starts_with(".brisolet-" + self + "-"));
  const std::string our_lock = our_name.substr(0, our_name.size() - 4) + ".lock";
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{our_lock});
  tree.write("out/" + our_name, "being written");
  const std::string tag = "0123456789abcdef";
  // Without a lock file: what a killed run of any process id (or an older version) left.
  tree.write("out/.brisolet-" + dead + "-" + tag + ".tmp", "killed");
  tree.write("out/.brisolet-" + self + "-" + tag + ".tmp", "killed in a run with this id");
  tree.write("out/.brisolet-1-" + tag + ".tmp", "init's");
  // With a lock file no one holds, and with one a live run in another pid namespace holds.
  tree.write("out/.brisolet-" + dead + "-00000000000000aa.tmp", "killed");
  tree.write("out/.brisolet-" + dead + "-00000000000000aa.lock", "");
  tree.write("out/.brisolet-" + dead + "-00000000000000bb.lock", "");
  tree.write("out/.brisolet-" + dead + "-00000000000000cc.tmp", "being written elsewhere");
  const support::ForeignHold elsewhere(tree.write("out/.brisolet-" + dead + "-00000000000000cc.lock", ""));
  // Not reserved files.
  tree.write("out/.brisolet-" + tag + ".tmp", "a page write's");
  tree.write("out/.brisolet-" + dead + "-" + tag + ".tmp.keep", "other name");
  tree.mkdir("out/.brisolet-" + dead + "-fedcba9876543210.tmp");
  tree.link("out/.brisolet-" + dead + "-00000000000000ff.tmp", tree / ("out/.brisolet-" + tag + ".tmp"));
  EXPECT_EQ(ReplacementFile::remove_stale_reserved(tree / "out"), 4u);
  std::vector<std::string> kept{our_name,
                                our_lock,
                                ".brisolet-" + dead + "-00000000000000cc.tmp",
                                ".brisolet-" + dead + "-00000000000000cc.lock",
                                ".brisolet-" + tag + ".tmp",
                                ".brisolet-" + dead + "-" + tag + ".tmp.keep",
                                ".brisolet-" + dead + "-fedcba9876543210.tmp",
                                ".brisolet-" + dead + "-00000000000000ff.tmp"};
  std::ranges::sort(kept);
  EXPECT_EQ(support::names_in(tree / "out"), kept);
  // Committed, our file takes the target's place and its lock file goes.
  ASSERT_TRUE(ours->commit().has_value());
  EXPECT_EQ(support::read_text_file(tree / "out/app.exe"), "being written");
  EXPECT_FALSE(fs::exists(tree / ("out/" + our_lock)));
}

TEST(ReplacementFile, ReplacesALinkAndRefusesAFolder) {
  support::TempTree tree;
  const fs::path outside = tree.write("outside.txt", "not ours");
  const fs::path target = tree.link("out/app.exe", outside);
  auto file = ReplacementFile::create(target);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_TRUE(file->write(support::bytes_of("ours")).has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(support::read_text_file(target), "ours");
  EXPECT_EQ(support::read_text_file(outside), "not ours");

  tree.mkdir("out/folder.exe");
  EXPECT_EQ(ReplacementFile::create(tree / "out/folder.exe").error(), "Is a directory");
  EXPECT_EQ(ReplacementFile::reserve(tree / "out/folder.exe").error(), "Is a directory");
  EXPECT_EQ(ReplacementFile::create(tree / "missing/app.exe").error(), "No such file or directory");
}

}  // namespace
}  // namespace platform
