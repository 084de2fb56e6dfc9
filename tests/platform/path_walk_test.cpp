#include "platform/path_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_write.h"
#include "platform/replacement_file.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Every output the program writes (packages, installers, the page's files, the folders made for
// them) follows a link in a folder above it, and enters a folder, only where the rule for shared
// folders lets it: another user's link in a sticky folder that all may write to, leading to a
// private folder of this user's, is refused, naming the link, as is a folder of theirs there, and
// nothing is made behind either. The same link of this user's own is followed.
TEST(PathWalk, EveryOutputRefusesAFolderLinkAnotherUserPlantedInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  support::TempTree tree;
  const fs::path shared = tree.mkdir("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path home = tree.mkdir("home/private");
  const fs::path planted = tree.link("shared/proj", home);
  ASSERT_EQ(::lchown(planted.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  tree.link("shared/own", home);
  // One of this user's own links that leads through the planted one.
  tree.link("home/via", planted);
  // A folder another user made in the shared folder ahead of this user, with their link inside.
  const fs::path theirs = tree.mkdir("shared/theirs");
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::lchown(tree.link("shared/theirs/sub", home).c_str(), kNobody, static_cast<gid_t>(-1)), 0);

  using Writer = std::function<std::expected<void, std::string>(const fs::path&)>;
  const auto commit_created = [](const fs::path& at) -> std::expected<void, std::string> {
    auto file = ReplacementFile::create(at);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write(support::bytes_of("x")); !w) return w;
    return file->commit();
  };
  const auto commit_reserved = [](const fs::path& at) -> std::expected<void, std::string> {
    auto file = ReplacementFile::reserve(at);
    if (!file) return std::unexpected(file.error());
    if (FILE* out = std::fopen(file->path().c_str(), "w"); out != nullptr) std::fclose(out);
    return file->commit();
  };
  const auto piece_by_piece = [](const fs::path& at) -> std::expected<void, std::string> {
    auto file = AtomicFileWriter::create(at);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->append(support::bytes_of("x")); !w) return w;
    return file->commit();
  };
  const std::pair<const char*, Writer> writers[] = {
      {"write_file_atomically", [](const fs::path& at) { return write_file_atomically(at, support::bytes_of("x")); }},
      {"write_regular_file_atomically",
       [](const fs::path& at) { return write_regular_file_atomically(at, support::bytes_of("x")); }},
      {"AtomicFileWriter", piece_by_piece},
      {"ReplacementFile::create", commit_created},
      {"ReplacementFile::reserve", commit_reserved},
      {"create_folders", [](const fs::path& at) { return create_folders(at); }},
  };
  struct Case {
    std::string path;     // below the tree
    std::string refused;  // the link or folder named, "" = written into home/private
    std::string what = "link";
  };
  const Case cases[] = {
      {"shared/proj/out.zemo", "shared/proj"},
      {"shared/proj/new/deeper/out.zemo", "shared/proj"},
      {"home/via/out.zemo", "shared/proj"},
      {"shared/own/out.zemo", ""},
      {"shared/theirs/sub/out.zemo", "shared/theirs", "folder"},
      {"shared/theirs/new/out.zemo", "shared/theirs", "folder"},
  };
  for (const auto& [label, write] : writers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(label) + ": " + c.path);
      const bool folders = std::string(label) == "create_folders";
      auto result = write(tree / c.path);
      if (c.refused.empty()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(folders ? fs::is_directory(home / "out.zemo") : fs::is_regular_file(home / "out.zemo"));
        fs::remove(home / "out.zemo");
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  fmt::format("Permission denied: not {} {}, which another user owns in a sticky folder that all may "
                              "write to",
                              c.what == "link" ? "following the link" : "passing through the folder",
                              (tree / c.refused).native()));
      }
      EXPECT_TRUE(support::names_in(home).empty());
    }
  }
}

// The walk goes as the system's own path resolution does: relative paths and links from the
// folder that holds them, ".." from the folder reached, a link's own ".." after the link.
TEST(PathWalk, ResolvesNamesAsTheSystemDoes) {
  support::TempTree tree;
  tree.mkdir("a/b/c");
  tree.link("a/up", "..");
  tree.link("a/to-c", "b/c");
  tree.link("loop", "loop");
  tree.write("a/file", "x");
  struct Case {
    std::string path;
    std::string folder;  // below the tree, "" = refused with `error`
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"a/b/c/x.json", "a/b/c", "x.json", ""},
      {"a/to-c/../x.json", "a/b", "x.json", ""},  // ".." after a link: the parent of where it led
      {"a/up/a/b/x.json", "a/b", "x.json", ""},
      {"a/./b//c/x.json", "a/b/c", "x.json", ""},
      {"a/b/", "", "", "Is a directory"},
      {"a/b/..", "", "", "Is a directory"},
      {"loop/x.json", "", "", "Too many levels of symbolic links"},
      {"a/file/x.json", "", "", "Not a directory"},
      {"a/missing/x.json", "", "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto end = walk_to_last_name(tree / c.path, false);
    if (c.folder.empty()) {
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error(), c.error);
      continue;
    }
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(end->folder_path, tree / c.folder);
    EXPECT_EQ(end->name, c.name);
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(end->folder.fd(), &held), 0);
    ASSERT_EQ(::stat((tree / c.folder).c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
  }
  // A relative path starts from the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(tree / "a");
  auto relative = walk_to_last_name("to-c/x.json", false);
  auto made = create_folders("b/new/deeper");
  fs::current_path(before);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->folder_path, fs::path("b/c"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(tree / "a/b/new/deeper"));
  EXPECT_TRUE(create_folders(tree / "a/b/new/deeper"));  // an existing folder is fine
  EXPECT_EQ(create_folders(tree / "a/file/sub").error(), "Not a directory");
}

}  // namespace
}  // namespace platform
