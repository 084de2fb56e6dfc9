#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  auto nothing = ReplacementFile::reserve(target);
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_FALSE(fs::exists(nothing->path()));
  EXPECT_EQ(nothing->commit().error(), "No such file or directory");
  EXPECT_EQ(support::read_text_file(target), "earlier");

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
