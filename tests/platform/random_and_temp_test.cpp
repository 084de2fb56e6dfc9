#include "platform/private_temp_dir.h"
#include "platform/process_id.h"
#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/foreign_hold.h"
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
  const fs::path first_path = first->path();
  const fs::path second_path = second->path();
  EXPECT_NE(first_path, second_path);
  EXPECT_TRUE(first_path.filename().string().starts_with("brisolet-nsis-1-"));
  EXPECT_EQ(first_path.filename().string().size(), std::string("brisolet-nsis-1-").size() + 16);
  EXPECT_EQ(fs::status(first_path).permissions() & fs::perms::all, fs::perms::owner_all);
  {
    TempFolder guard = std::move(*first);
    fs::create_directories(first_path / "inner");
    std::ofstream(first_path / "inner" / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists(second_path));
}

// The folder that a run made and held until it was killed, its guard never run: made in a child
// that ends at once, which lets the folder's lock go with the process. Empty when it failed.
fs::path folder_of_killed_run(const fs::path& parent, const std::string& prefix) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto made = make_unique_private_dir(parent, prefix);
    const std::string path = made ? made->path().native() : std::string();
    const ssize_t written = ::write(pipe_fds[1], path.data(), path.size());
    ::_exit(written == static_cast<ssize_t>(path.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string path;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) path.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return path;
}

// The folders of ended runs go, whatever process id their names carry; those that a live run
// holds stay (also a live run's own whose id is of no process here), and so do other users'
// entries, links, files and other names.
TEST(UniquePrivateDir, FoldersThatNoRunHoldsAreRemoved) {
  support::TempTree tree;
  const std::string dead = support::ended_process_id();
  ASSERT_FALSE(dead.empty());
  const std::string self = std::to_string(::getpid());
  const std::string tag = "0123456789abcdef";
  const fs::path outside = tree.write("outside/kept", "x").parent_path();
  const bool root = ::geteuid() == 0;

  struct Row {
    std::string name;
    std::string kind;  // "folder", "held" (a folder a live run holds), "file", "link", "foreign" (another user's folder)
    bool removed;
  };
  const Row rows[] = {
      {"brisolet-nsis-" + dead + "-" + tag, "folder", true},
      {"brisolet-nsis-" + self + "-" + tag, "folder", true},
      {"brisolet-nsis-1-" + tag, "folder", true},
      {"brisolet-nsis-" + dead + "-00000000000000aa", "held", false},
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
  std::vector<std::unique_ptr<support::ForeignHold>> holds;
  for (const Row& row : rows) {
    const fs::path path = parent / row.name;
    if (row.kind == "folder" || row.kind == "foreign" || row.kind == "held") {
      tree.write("tmp/" + row.name + "/inner/file", "x");
      if (row.kind == "foreign") {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      if (row.kind == "held") holds.push_back(std::make_unique<support::ForeignHold>(path));
    } else if (row.kind == "link") {
      fs::create_directory_symlink(outside, path);
    } else {
      tree.write("tmp/" + row.name, "x");
    }
  }
  // This run's own live folder stays too.
  auto live = make_unique_private_dir(parent, "brisolet-nsis-" + self);
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_EQ(remove_stale_private_dirs(parent, "brisolet-nsis"), 3u);
  for (const Row& row : rows) EXPECT_EQ(fs::exists(fs::symlink_status(parent / row.name)), !row.removed) << row.name;
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  EXPECT_EQ(remove_stale_private_dirs(tree / "missing", "brisolet-nsis"), 0u);

  // Once a run is killed, its folder is a leftover like any other, as is the one whose holder let go.
  const fs::path killed = folder_of_killed_run(parent, "brisolet-nsis-" + self);
  ASSERT_FALSE(killed.empty());
  holds.clear();
  EXPECT_EQ(remove_stale_private_dirs(parent, "brisolet-nsis"), 2u);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live->path()));
}

}  // namespace
}  // namespace platform
