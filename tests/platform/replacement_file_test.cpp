#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/foreign_hold.h"
#include "support/shell_command.h"
#include "support/small_tmpfs.h"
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

// What a child wrote in a private folder goes into the folder held since the name was reserved:
// renamed on one file system, copied to another, and on a failure no partial copy stays.
TEST(ReplacementFile, TakesAFileIntoTheFolderItHolds) {
  struct Case {
    const char* name;
    bool other_file_system;  // the output folder on a tmpfs of 1 MiB
    std::size_t bytes;       // written by the child
    void (*meanwhile)(const fs::path& out);  // after the reserve, before the file is taken
    const char* error;       // of take_file; empty when taken
    const char* lands;       // the folder that then holds the target, beside `out`
  };
  const auto swap_for_link = [](const fs::path& out) {
    fs::rename(out, out.parent_path() / "moved");
    fs::create_directory(out.parent_path() / "elsewhere");
    fs::create_directory_symlink("elsewhere", out);
  };
  const auto remove = [](const fs::path& out) { fs::remove_all(out); };
  const Case cases[] = {
      {"one file system", false, 70000, nullptr, "", "out"},
      {"another file system", true, 300000, nullptr, "", "out"},
      {"a full disk", true, 2 << 20, nullptr, "No space left on device", "out"},
      {"a folder that is gone", false, 1000, remove, "No such file or directory", nullptr},
      {"a folder that is gone, on another file system", true, 1000, remove, "No such file or directory", nullptr},
      {"a folder swapped for a link", false, 1000, swap_for_link, "", "moved"},
      {"a folder swapped for a link, on another file system", true, 1000, swap_for_link, "", "moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempTree tree;
    const fs::path disk = tree.mkdir("disk");
    std::optional<support::SmallTmpfs> tmpfs;
    if (c.other_file_system) {
      tmpfs.emplace(disk, 1 << 20);
      if (!tmpfs->mounted()) GTEST_SKIP() << "no tmpfs to be had: " << tmpfs->why();
    }
    const fs::path out = tree.mkdir("disk/out");
    std::string content(c.bytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    const fs::path source = tree.write("private/setup.exe", content);
    {
      auto file = ReplacementFile::reserve(out / "app.exe");
      ASSERT_TRUE(file.has_value()) << file.error();
      if (c.meanwhile != nullptr) c.meanwhile(out);
      const auto taken = file->take_file(source);
      if (*c.error == '\0') {
        ASSERT_TRUE(taken.has_value()) << taken.error();
        ASSERT_TRUE(file->commit().has_value());
      } else {
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error(), c.error);
        if (c.lands != nullptr) {
          for (const auto& name : support::names_in(disk / c.lands)) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
          }
        }
        EXPECT_EQ(file->commit().error(), "No such file or directory");
      }
    }
    if (c.lands == nullptr) {
      EXPECT_FALSE(fs::exists(out));
    } else if (*c.error == '\0') {
      EXPECT_EQ(support::names_in(disk / c.lands), std::vector<std::string>{"app.exe"});
      EXPECT_EQ(support::read_text_file(disk / c.lands / "app.exe"), content);
    } else {
      EXPECT_EQ(support::names_in(disk / c.lands), std::vector<std::string>{});
    }
    if (fs::exists(disk / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(disk / "elsewhere"));
    }
  }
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
