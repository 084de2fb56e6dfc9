#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The web view's data folder, as a fresh start, an earlier version (a folder made under the
// umask) and a user's own arrangement leave it: it ends private, or is refused with its name.
TEST(MakeFolderPrivate, MakesTheFolderPrivateOrRefusesIt) {
  struct Case {
    const char* name;
    const char* setup;  // "none", "open" (0755 with a 0644 file in a 0755 folder), "link", "file", "nobody's"
    std::string failure;  // empty: made private
  };
  const Case cases[] = {
      {"fresh: the folder and the one above it are missing", "none", ""},
      {"left open by an earlier version", "open", ""},
      {"a link to an open folder elsewhere", "link", ""},
      {"a file in its place", "file", "not a folder"},
      {"another user's folder", "nobody's", "the folder belongs to another user"},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string setup = c.setup;
    if (setup == "nobody's" && !root) continue;  // only root can give a folder away
    support::TempTree tree;
    const fs::path data = tree / "share";
    const fs::path folder = data / "com.orvek.brisolet";
    const fs::path elsewhere = tree / "elsewhere";
    if (setup == "open" || setup == "nobody's") {
      fs::create_directories(folder / "localstorage");
      tree.write("share/com.orvek.brisolet/localstorage/app.localstorage", "tokens");
      for (const auto& path : {data, folder, folder / "localstorage"}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
      if (setup == "nobody's") {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
      }
    } else if (setup == "link") {
      fs::create_directories(elsewhere);
      ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
      fs::create_directories(data);
      fs::create_symlink(elsewhere, folder);
    } else if (setup == "file") {
      tree.write("share/com.orvek.brisolet", "x");
    }

    const auto made = make_folder_private(folder);
    if (!c.failure.empty()) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), folder.string() + ": " + c.failure);
      if (setup == "nobody's") {
        EXPECT_EQ(mode_of(folder), 0755u);
      }
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    if (setup == "link") {
      EXPECT_TRUE(fs::is_symlink(folder));
      EXPECT_EQ(mode_of(elsewhere), 0755u);
      continue;
    }
    EXPECT_EQ(mode_of(folder), 0700u);
    if (setup == "none") {
      EXPECT_EQ(mode_of(data), 0700u);
    }
    // What is above the folder is not the program's; below it, the folder's mode suffices.
    if (setup == "open") {
      EXPECT_EQ(mode_of(data), 0755u);
      EXPECT_EQ(mode_of(folder / "localstorage"), 0755u);
    }
    // A second start finds it private and leaves it so.
    ASSERT_TRUE(make_folder_private(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
  }
}

}  // namespace
}  // namespace platform
