// What an installer takes from the application folder: the exclude patterns, the failures for
// entries no installer can hold, and the uninstaller's list.
#include "installer/installed_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder_walk.h"
#include "support/fifo.h"
#include "support/temp_tree.h"
#include "text/utf16.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

TEST(ExcludedBy, PathsNameOnePlaceAndBareNamesAnyDepth) {
  struct Case {
    const char* pattern;
    const char* relative;
    bool excluded;
  };
  const Case cases[] = {
      // A pattern with a separator names that path below the application folder, and only that.
      {"data\\readme.txt", "data/readme.txt", true},
      {"data/readme.txt", "data/readme.txt", true},
      {"data\\readme.txt", "plugins/data/readme.txt", false},
      {"data/nested", "data/nested", true},
      {"data/nested", "data/nested/deep/file.bin", true},
      {"data/nested", "data/nested2/file.bin", false},
      {"data/", "data/x", true},
      {"./data/x", "data/x", true},
      {"logs/*.log", "logs/a.log", true},
      {"logs/*.log", "logs/old/a.log", false},
      {"logs/*.log", "a.log", false},
      {"cache$/", "cache$/blob", true},
      {"cache$\\", "cache$", true},
      // A bare name or glob names every entry of that name at any depth, and what is below it.
      {"blob.bin", "blob.bin", true},
      {"blob.bin", "x/y/blob.bin", true},
      {"data", "plugins/data/plugin-config.txt", true},
      {"*.log", "deep/er/trace.LOG", true},
      {"*.log", "trace.log.txt", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"", "anything", false},
      {"/", "anything", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excluded_by(c.relative, c.pattern), c.excluded) << c.pattern << " on " << c.relative;
  }
}

std::string describe(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += "[" + n + "]";
  return text;
}

TEST(InstalledFiles, TheFolderLessItsExcludes) {
  support::TempTree scratch;
  const fs::path app = scratch.mkdir("app");
  for (const char* file : {"app.exe", "blob.bin", "data/readme.txt", "data/nested/n.txt", "data/keep.txt",
                           "plugins/data/plugin-config.txt", "plugins/p.dll", "logs/run.log", "b/z.txt"}) {
    scratch.write(std::string("app/") + file, "x");
  }
  scratch.mkdir("app/empty");
  const auto listed = list_installed_files(app, {"data\\readme.txt", "data/nested", "blob.bin", "*.log"});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> relative;
  for (const auto& file : listed->files) relative.push_back(file.relative());
  EXPECT_EQ(describe(relative),
            "[app.exe][b\\z.txt][data\\keep.txt][plugins\\p.dll][plugins\\data\\plugin-config.txt]");
  EXPECT_EQ(describe(listed->folders), "[b][data][empty][logs][plugins][plugins\\data]");
  ASSERT_EQ(listed->files.size(), 5u);
  EXPECT_EQ(listed->files[4].folder, "plugins\\data");
  EXPECT_EQ(listed->files[4].source, app / "plugins/data/plugin-config.txt");

  // The list names the files, then the folders deepest first, each folder marked by its "\".
  const std::string expected =
      "app.exe\r\nb\\z.txt\r\ndata\\keep.txt\r\nplugins\\p.dll\r\nplugins\\data\\plugin-config.txt\r\n"
      "plugins\\data\\\r\nplugins\\\r\nlogs\\\r\nempty\\\r\ndata\\\r\nb\\\r\n";
  const std::string list = uninstall_list_text(*listed);
  EXPECT_EQ(list, text::utf16le_bytes(expected));
  // The product's digest first, then the list's: 64-bit FNV-1a of the lower-case App ID and of
  // the list's bytes. Installed uninstallers and lists carry these names, so they never change.
  const std::string name = uninstall_list_name("com.example.demo", list);
  EXPECT_EQ(name, "uninstall-15b0693b8fefe687-579bc7cde75fdbcc.files");
  EXPECT_NE(name, uninstall_list_name("com.example.demo", text::utf16le_bytes("app.exe\r\n")));
}

// Each product's uninstaller and lists have names of their own in a shared install folder; App
// IDs that Windows takes for one entry (letters in another case) share them.
TEST(InstalledFiles, NamesOfAProduct) {
  const std::string demo = "uninstall-15b0693b8fefe687";
  EXPECT_EQ(uninstall_name_prefix("com.example.demo"), demo);
  EXPECT_EQ(uninstall_name_prefix("com.Example.DEMO"), demo);
  EXPECT_NE(uninstall_name_prefix("com.example.other"), demo);
  EXPECT_NE(uninstall_name_prefix(""), demo);
  EXPECT_NE(uninstall_list_name("com.example.other", "x"), uninstall_list_name("com.example.demo", "x"));
}

// A folder of `file`'s that cannot be listed, as one of another user with mode 0700 (the test may
// run as root, which reads any folder).
void make_unreadable(const support::TempTree& tree, std::string_view file) {
  const fs::path folder = tree.write(file, "x").parent_path();
  platform::set_listing_fault_for_testing([folder](const fs::path& listed, std::size_t) { return listed == folder ? EACCES : 0; });
}

// A file of `size` bytes that takes no room on disk.
void write_sparse(const support::TempTree& tree, std::string_view file, std::uintmax_t size) {
  fs::resize_file(tree.write(file, ""), size);
}

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

TEST(InstalledFiles, RefusesWhatNoInstallerCanHold) {
  struct Case {
    const char* name;
    void (*make)(const support::TempTree&);
    std::vector<std::string> excludes;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"a named pipe, which makensis would block on", [](const support::TempTree& t) { t.mkdir("app/sub"); support::make_fifo(t / "app/sub/fifo"); },
       {}, "应用目录中的 sub\\fifo 不是普通文件"},
      {"an excluded pipe", [](const support::TempTree& t) { t.mkdir("app/sub"); support::make_fifo(t / "app/sub/fifo"); }, {"fifo"}, ""},
      {"a link that leads nowhere", [](const support::TempTree& t) { t.link("app/gone.dll", "missing"); }, {},
       "应用目录中的 gone.dll 不是普通文件"},
      {"a link to a file", [](const support::TempTree& t) { t.link("app/also.exe", "app.exe"); }, {}, ""},
      {"a name Windows cannot hold", [](const support::TempTree& t) { t.write("app/what?.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows: what?.txt"},
      {"a backslash inside a name", [](const support::TempTree& t) { t.write("app/a\\b.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows: a\\b.txt"},
      {"a define in a folder name", [](const support::TempTree& t) { t.write("app/${X}/a.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows: ${X}"},
      {"a line break in a name", [](const support::TempTree& t) { t.write("app/a\nb", "x"); }, {},
       "应用目录中的文件名无法用于 Windows: a\nb"},
      // Windows opens the device, drops the trailing blank or full stop, or takes two names for one.
      {"a device name in a subfolder", [](const support::TempTree& t) { t.write("app/lib/com1.dat", "x"); }, {},
       "应用目录中的文件名无法用于 Windows (设备名): lib\\com1.dat"},
      {"a device name as a folder", [](const support::TempTree& t) { t.write("app/NUL/x.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows (设备名): NUL"},
      {"the console's output as a file", [](const support::TempTree& t) { t.write("app/conout$.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows (设备名): conout$.txt"},
      {"an excluded device name", [](const support::TempTree& t) { t.write("app/con.txt", "x"); }, {"con.txt"}, ""},
      {"a folder ending in a blank", [](const support::TempTree& t) { t.write("app/dir end /x.txt", "x"); }, {},
       "应用目录中的文件名无法用于 Windows (以空格或句点结尾): dir end "},
      {"a name ending in a full stop", [](const support::TempTree& t) { t.write("app/notes.", "x"); }, {},
       "应用目录中的文件名无法用于 Windows (以空格或句点结尾): notes."},
      {"names equal but for case", [](const support::TempTree& t) { t.write("app/Readme.txt", "a"); t.write("app/README.txt", "b"); },
       {}, "应用目录中的文件名无法用于 Windows (仅大小写不同): README.txt 与 Readme.txt"},
      {"a file beside a folder of its name", [](const support::TempTree& t) { t.write("app/Data", "a"); t.write("app/data/x.txt", "b"); },
       {}, "应用目录中的文件名无法用于 Windows (仅大小写不同): Data 与 data"},
      {"names equal but for case beyond ASCII",
       [](const support::TempTree& t) { t.write("app/d/\u00C9mile.txt", "a"); t.write("app/d/\u00E9mile.txt", "b"); }, {},
       "应用目录中的文件名无法用于 Windows (仅大小写不同): d\\\u00C9mile.txt 与 d\\\u00E9mile.txt"},
      {"one name in two folders", [](const support::TempTree& t) { t.write("app/a/x.txt", "a"); t.write("app/b/X.txt", "b"); }, {}, ""},
      {"twins in an excluded folder", [](const support::TempTree& t) { t.write("app/docs/Readme.txt", "a"); t.write("app/docs/README.txt", "b"); },
       {"docs"}, ""},
      // The format's sizes are signed 32 bits: makensis would install a 4 GiB file empty.
      {"a file of 4 GiB", [](const support::TempTree& t) { write_sparse(t, "app/big.bin", 4 * kGiB); }, {},
       "应用目录中的文件过大: big.bin 为 4294967296 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"},
      {"a file of 2 GiB in a folder", [](const support::TempTree& t) { write_sparse(t, "app/data/big.bin", 2 * kGiB); }, {},
       "应用目录中的文件过大: data\\big.bin 为 2147483648 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"},
      {"a link to a file of 3 GiB", [](const support::TempTree& t) { write_sparse(t, "big.bin", 3 * kGiB); t.link("app/big.bin", t / "big.bin"); },
       {}, "应用目录中的文件过大: big.bin 为 3221225472 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"},
      {"an excluded file of 4 GiB", [](const support::TempTree& t) { write_sparse(t, "app/big.bin", 4 * kGiB); }, {"*.bin"}, ""},
      // app.exe holds one byte.
      {"files just under 2 GiB in all",
       [](const support::TempTree& t) { write_sparse(t, "app/a.bin", kGiB); write_sparse(t, "app/b/c.bin", kGiB - 2); }, {}, ""},
      {"files of 2 GiB in all",
       [](const support::TempTree& t) { write_sparse(t, "app/a.bin", kGiB); write_sparse(t, "app/b/c.bin", kGiB - 1); }, {},
       "应用目录中的文件共 2147483648 字节，一个安装包中的文件须小于 2147483648 字节 (2 GiB)"},
      // makensis would read "$\t" in "a$\temp"; the script writes it so that it does not.
      {"a folder whose name ends in $", [](const support::TempTree& t) { t.write("app/a$/temp/t.txt", "x"); }, {}, ""},
      // An excluded folder is not entered, so one that cannot be read is no failure; one that is
      // not excluded fails naming it.
      {"an unreadable folder", [](const support::TempTree& t) { make_unreadable(t, "app/private/secret"); }, {},
       "读取应用目录失败: private: Permission denied"},
      {"an unreadable excluded folder", [](const support::TempTree& t) { make_unreadable(t, "app/private/secret"); }, {"private/"}, ""},
      {"an unreadable folder excluded by name", [](const support::TempTree& t) { make_unreadable(t, "app/x/private/secret"); }, {"private"}, ""},
  };
  for (const auto& c : cases) {
    support::TempTree scratch;
    scratch.write("app/app.exe", "x");
    c.make(scratch);
    const auto listed = list_installed_files(scratch / "app", c.excludes);
    platform::set_listing_fault_for_testing({});
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(listed.has_value()) << c.name << ": " << listed.error();
    } else {
      ASSERT_FALSE(listed.has_value()) << c.name;
      EXPECT_EQ(listed.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace installer
