// The application folder listing on real trees in a temporary folder: names, extensions, sort
// order, links (to folders, to files, to nowhere, back up the tree) and the failures.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/app_dir_scan.h"
#include "platform/folder_walk.h"
#include "support/child_process.h"
#include "support/deep_folder.h"
#include "support/fifo.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Lays out a tree below `root`. Each line is "d name" (folder), "f name" (empty file),
// "l name target" (symbolic link) or "p name" (named pipe); names use "/" between folders.
void make_tree(const fs::path& root, const Names& lines) {
  for (const auto& line : lines) {
    const char kind = line[0];
    const std::string rest = line.substr(2);
    if (kind == 'd') {
      fs::create_directories(root / rest);
    } else if (kind == 'f') {
      std::ofstream(root / rest).put('x');
    } else if (kind == 'p') {
      support::make_fifo(root / rest);
    } else if (kind == 'l') {
      const auto space = rest.find(' ');
      fs::create_symlink(rest.substr(space + 1), root / rest.substr(0, space));
    }
  }
}

std::string describe(const Names& names) {
  std::string text;
  for (const auto& n : names) text += "[" + n + "]";
  return text;
}

TEST(ScanAppDir, ListsEveryEntryAndTheExecutables) {
  struct Case {
    const char* name;
    Names tree;
    Names exe_files;
    Names all_files;
  };
  const std::vector<Case> cases = {
      {"upper-case letters sort first; the folder comes before its entries",
       {"f a.txt", "f B.exe", "d tools", "f tools/x.EXE", "f tools/y.exe.bak"},
       {"B.exe", "tools\\x.EXE"},
       {"B.exe", "a.txt", "tools", "tools\\x.EXE", "tools\\y.exe.bak"}},
      {"byte order: \".\" before \"\\\" before \"_\"",
       {"d tools", "f tools/x.EXE", "f tools.txt", "d tools_old"},
       {"tools\\x.EXE"},
       {"tools", "tools.txt", "tools\\x.EXE", "tools_old"}},
      {"the extension is what follows the last dot, unless that dot starts the name",
       {"f .exe", "f x.", "f ..exe", "f a.b.exe", "f X.eXe", "f y.ex", "f z.exee", "f exe", "f w.exe.", "d dir.exe"},
       {"..exe", "X.eXe", "a.b.exe"},
       {"..exe", ".exe", "X.eXe", "a.b.exe", "dir.exe", "exe", "w.exe.", "x.", "y.ex", "z.exee"}},
      {"an empty folder", {}, {}, {}},
      {"only folders, empty ones and hidden ones included",
       {"d a/b", "d c", "d .git/objects"},
       {},
       {".git", ".git\\objects", "a", "a\\b", "c"}},
      {"names that are not ASCII",
       {"d 程序", "f 程序/主程序.exe", "f ü.EXE"},
       {"ü.EXE", "程序\\主程序.exe"},
       {"ü.EXE", "程序", "程序\\主程序.exe"}},
      {"a link to a folder is listed and walked into",
       {"d real", "f real/app.exe", "l bin real"},
       {"bin\\app.exe", "real\\app.exe"},
       {"bin", "bin\\app.exe", "real", "real\\app.exe"}},
      {"a link to a file is listed; links to nowhere and a pipe, which no installer can hold, are not",
       {"f data.bin", "l run.exe data.bin", "l gone.exe missing/nothing", "l loop.exe loop.exe", "p pipe"},
       {"run.exe"},
       {"data.bin", "run.exe"}},
      {"a link back up the tree is listed but not entered again",
       {"d sub/deeper", "f sub/deeper/x.exe", "l sub/deeper/up ..", "l self ."},
       {"sub\\deeper\\x.exe"},
       {"self", "sub", "sub\\deeper", "sub\\deeper\\up", "sub\\deeper\\x.exe"}},
      {"two links to one folder are both walked",
       {"d shared", "f shared/s.exe", "d a", "l a/one ../shared", "l a/two ../shared"},
       {"a\\one\\s.exe", "a\\two\\s.exe", "shared\\s.exe"},
       {"a", "a\\one", "a\\one\\s.exe", "a\\two", "a\\two\\s.exe", "shared", "shared\\s.exe"}},
  };
  for (const auto& c : cases) {
    support::TempTree scratch;
    ASSERT_FALSE(scratch.root().empty());
    const fs::path root = scratch.root() / "app";
    fs::create_directory(root);
    make_tree(root, c.tree);
    const auto result = installer::scan_app_dir(root.string());
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(describe(result->exe_files), describe(c.exe_files)) << c.name;
    EXPECT_EQ(describe(result->all_files), describe(c.all_files)) << c.name;
  }
}

TEST(ScanAppDir, FollowsLinksOutOfTheTreeAndAsTheFolderItself) {
  support::TempTree scratch;
  make_tree(scratch.root(), {"d outside", "f outside/tool.exe", "d app", "l app/ext ../outside", "l link-to-app app"});
  const Names expected_all = {"ext", "ext\\tool.exe"};
  for (const char* folder : {"app", "link-to-app", "app/"}) {
    const auto result = installer::scan_app_dir((scratch.root() / folder).string());
    ASSERT_TRUE(result.has_value()) << folder << ": " << result.error();
    EXPECT_EQ(describe(result->all_files), describe(expected_all)) << folder;
    EXPECT_EQ(describe(result->exe_files), describe({"ext\\tool.exe"})) << folder;
  }
}

TEST(ScanAppDir, RefusesWhatIsNotAFolder) {
  support::TempTree scratch;
  make_tree(scratch.root(), {"f file.exe", "l dangling nowhere", "d real", "p pipe"});
  const std::string base = scratch.root().string();
  const std::vector<std::string> paths = {
      base + "/missing",
      base + "/file.exe",
      base + "/dangling",
      base + "/pipe",
      "/dev/zero",
      "",
      // The system would stop reading the name at the NUL and scan "real".
      base + "/real" + std::string(1, '\0') + "x",
  };
  for (const auto& path : paths) {
    const auto result = installer::scan_app_dir(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error(), "目录不存在: " + path);
  }
  // The message is text: bytes that are not UTF-8 show as U+FFFD.
  const auto odd = installer::scan_app_dir(base + "/gone\xff");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), "目录不存在: " + base + "/gone\uFFFD");
}

TEST(ScanAppDir, NamesThatAreNotUtf8) {
  support::TempTree scratch;
  // Below the folder such a name fails the scan; in the folder's own path it does not matter,
  // since that part is taken off every relative path.
  make_tree(scratch.root(), {"d app/sub", "f app/sub/bad\xff.txt", "d other\xfe", "f other\xfe/ok.exe"});
  const auto bad = installer::scan_app_dir((scratch.root() / "app").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "无效的文件路径");
  const auto good = installer::scan_app_dir((scratch.root() / "other\xfe").string());
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(describe(good->all_files), describe({"ok.exe"}));
}

support::ChildOptions unprivileged() {
  support::ChildOptions options;
  options.unprivileged = true;
  return options;
}

// Runs the scan as an unprivileged user (root lists every folder), answering the result as text.
std::string scan_as_nobody(const fs::path& folder) {
  const auto run = support::run_in_child(
      [&] {
        const auto result = installer::scan_app_dir(folder.string());
        return result ? "ok " + describe(result->all_files) : result.error();
      },
      unprivileged());
  if (!run.exited || run.exit_code != 0) return "child failed";
  return run.output;
}

// A folder below that cannot be listed fails the whole scan; a folder that cannot even be looked
// at is "not there".
TEST(ScanAppDir, FoldersAnUnprivilegedUserCannotRead) {
  support::TempTree scratch;
  const auto set_mode = [](const fs::path& path, fs::perms mode) { fs::permissions(path, mode); };
  set_mode(scratch.root(), fs::perms(0755));
  make_tree(scratch.root(),
            {"d app/a", "f app/a/first.exe", "d app/locked", "f app/locked/inner.exe", "d app/z", "d closed/app"});
  set_mode(scratch.root() / "app", fs::perms(0755));
  set_mode(scratch.root() / "app/locked", fs::perms(0311));  // may be entered, not listed
  set_mode(scratch.root() / "closed", fs::perms::none);
  EXPECT_EQ(scan_as_nobody(scratch.root() / "app"), "读取目录失败: Permission denied");
  EXPECT_EQ(scan_as_nobody(scratch.root() / "app/locked"), "读取目录失败: Permission denied");
  EXPECT_EQ(scan_as_nobody(scratch.root() / "app/a"), "ok [first.exe]");
  EXPECT_EQ(scan_as_nobody(scratch.root() / "closed/app"), "目录不存在: " + (scratch.root() / "closed/app").string());
}

// A listing that breaks off is not taken as complete: the scan fails instead of answering the
// entries read before the break, wherever in the tree it happens.
TEST(ScanAppDir, AListingThatBreaksOffFailsTheScan) {
  support::TempTree scratch;
  make_tree(scratch.root(), {"d app/sub", "f app/sub/a.exe", "f app/sub/b.exe", "f app/c.exe", "f app/d.txt"});
  struct Case {
    const char* name;
    const char* folder;
    std::size_t after;  // entries read before the failing read
  };
  const Case cases[] = {
      {"the folder itself, at once", "app", 0},
      {"the folder itself, midway", "app", 2},
      {"a folder below, midway", "app/sub", 1},
  };
  struct Reset {
    ~Reset() { platform::set_listing_fault_for_testing(nullptr); }
  } reset;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path broken = scratch.root() / c.folder;
    platform::set_listing_fault_for_testing([&](const fs::path& folder, std::size_t read) {
      return folder == broken && read == c.after ? EIO : 0;
    });
    const auto result = installer::scan_app_dir((scratch.root() / "app").string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "读取条目失败: Input/output error");
  }
  platform::set_listing_fault_for_testing(nullptr);
  EXPECT_TRUE(installer::scan_app_dir((scratch.root() / "app").string()).has_value());
}

// A tree deeper than the longest path the system opens fails with the system's text instead of
// answering part of the tree.
TEST(ScanAppDir, TreeDeeperThanTheLongestPath) {
  support::TempTree scratch;
  support::DeepFolderChain chain(scratch.root(), std::string(250, 'd'), 20);  // 20 * 251 bytes: past PATH_MAX's 4,096
  ASSERT_TRUE(chain.made());
  const auto result = installer::scan_app_dir(scratch.root().string());
  EXPECT_FALSE(result.has_value());
  if (!result) {
    EXPECT_EQ(result.error(), "读取目录失败: File name too long");
  }
  EXPECT_TRUE(chain.remove());
}

}  // namespace
