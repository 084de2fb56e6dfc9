#include "platform/private_temp_dir.h"
#include "platform/process_id.h"
#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(RandomBytes, FillsTheWholeBuffer) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_GT(process_id(), 0u);
}

// Two folders made at once with one prefix are distinct, private, and removed by their guards.
TEST(UniquePrivateDir, EachCallMakesItsOwnFolderThatTheGuardRemoves) {
  support::TempTree tree;
  auto first = make_unique_private_dir(tree.root(), "brisolet-nsis-1");
  auto second = make_unique_private_dir(tree.root(), "brisolet-nsis-1");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("brisolet-nsis-1-"));
  EXPECT_EQ(first->filename().string().size(), std::string("brisolet-nsis-1-").size() + 16);
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  {
    TempFolder guard(*first);
    fs::create_directories(*first / "inner");
    std::ofstream(*first / "inner" / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(*first));
  TempFolder kept(*second);
  EXPECT_EQ(kept.release(), *second);
  EXPECT_TRUE(fs::exists(*second));
}

// Folders of killed runs go; those of running processes, other users' entries, links, files and
// other names stay.
TEST(UniquePrivateDir, StaleFoldersOfEndedProcessesAreRemoved) {
  support::TempTree tree;
  const std::string dead = support::ended_process_id();
  ASSERT_FALSE(dead.empty());
  const std::string self = std::to_string(::getpid());
  const std::string tag = "0123456789abcdef";
  const fs::path outside = tree.write("outside/kept", "x").parent_path();
  const bool root = ::geteuid() == 0;

  struct Row {
    std::string name;
    std::string kind;  // "folder", "file", "link", "foreign" (a folder of another user)
    bool removed;
  };
  const Row rows[] = {
      {"brisolet-nsis-" + dead + "-" + tag, "folder", true},
      {"brisolet-nsis-" + self + "-" + tag, "folder", false},
      {"brisolet-nsis-1-" + tag, "folder", false},
      {"brisolet-nsis-" + dead + "-0123456789abcde", "folder", false},
      {"brisolet-nsis-" + dead + "-0123456789ABCDEF", "folder", false},
      {"brisolet-nsis-" + dead + "x-" + tag, "folder", false},
      {"brisolet-nsis--" + tag, "folder", false},
      {"brisolet-nsisx-" + dead + "-" + tag, "folder", false},
      {"brisolet-update-" + dead + "-" + tag, "folder", false},
      {"brisolet-nsis-" + dead + "-fedcba9876543210", "link", false},
      {"brisolet-nsis-" + dead + "-00000000000000ff", "file", false},
      {"brisolet-nsis-" + dead + "-aaaaaaaaaaaaaaaa", root ? "foreign" : "file", false},
  };
  const fs::path parent = tree.mkdir("tmp");
  for (const Row& row : rows) {
    const fs::path path = parent / row.name;
    if (row.kind == "folder" || row.kind == "foreign") {
      tree.write("tmp/" + row.name + "/inner/file", "x");
      if (row.kind == "foreign") {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    } else if (row.kind == "link") {
      fs::create_directory_symlink(outside, path);
    } else {
      tree.write("tmp/" + row.name, "x");
    }
  }
  EXPECT_EQ(remove_stale_private_dirs(parent, "brisolet-nsis"), 1u);
  for (const Row& row : rows) EXPECT_EQ(fs::exists(fs::symlink_status(parent / row.name)), !row.removed) << row.name;
  EXPECT_TRUE(fs::exists(outside / "kept"));
  EXPECT_EQ(remove_stale_private_dirs(tree / "missing", "brisolet-nsis"), 0u);
}

}  // namespace
}  // namespace platform
