// The update round's lock: one holder at a time, through any open of the file and in any
// process, released with its guard; a link in its place is not followed.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATime) {
  support::TempTree tree;
  const fs::path file = tree / "round.lock";
  const auto held_elsewhere = [&] {
    int status = 0;
    support::run_shell("flock -n " + support::shell_quote(file.string()) + " true", &status);
    return status != 0;
  };
  {
    auto first = try_lock_file(file);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto second = try_lock_file(file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(held_elsewhere());
    FileLock moved = std::move(**first);
    EXPECT_TRUE(held_elsewhere());
  }
  EXPECT_FALSE(held_elsewhere());
  auto again = try_lock_file(file);
  ASSERT_TRUE(again && *again);

  tree.write("target", "kept");
  tree.link("link.lock", tree / "target");
  auto linked = try_lock_file(tree / "link.lock");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Too many levels of symbolic links");
  EXPECT_FALSE(try_lock_file(tree / "missing/round.lock"));
}

}  // namespace
}  // namespace platform
