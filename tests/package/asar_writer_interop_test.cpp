// Archives from our writer, read by the public asar tool (npm @electron/asar 3.4.1, installed in
// tests/node by scripts/bootstrap): `asar list` and `asar extract` must give exactly the names
// and bytes we packed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "package/pack_web.h"
#include "platform/file_write.h"
#include "support/node_tools.h"
#include "support/shell_command.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using support::asar_tool;
using support::run_shell;
using support::shell_quote;

TEST(AsarWriterInterop, ListAndExtractGiveOurNamesAndBytes) {
  ASSERT_TRUE(fs::exists(asar_tool())) << asar_tool() << " is missing: run scripts/bootstrap test";
  support::TempTree tree;
  const std::string big(4194305, 'b');  // two integrity blocks, the second of one byte
  // The names cover a root file, an empty file, two levels of folders, and a space with non-ASCII
  // letters. The PNG bytes are given with their length of 10 because they end in two NULs, at
  // which a plain C string would stop.
  const std::vector<std::pair<std::string, std::string>> files{
      {"index.html", "<p>hi</p>"},
      {"empty.txt", ""},
      {"js/app.js", "console.log(1)"},
      {"js/vendor/lib.min.js", "!function(){}"},
      {"assets/\xE5\x9B\xBE\xE7\x89\x87 one.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"bin/native.dll", "MZ\x90"},
      {"big.bin", big},
  };
  for (const auto& [name, data] : files) tree.write("src/" + name, data);

  const auto source = tree / "src";
  auto list = package::collect_pack_files(source, package::canonicalize_or_keep(source), tree / "none.zemo", {});
  ASSERT_TRUE(list) << list.error();
  auto matcher = package::build_unpack_matcher({"*.dll"});
  ASSERT_TRUE(matcher);
  auto archive = package::build_archive(*list, source, package::canonicalize_or_keep(source), *matcher);
  ASSERT_TRUE(archive) << archive.error();
  const auto asar = tree / "app.asar";
  // Only these bytes go to disk, with no folder beside the archive, so bin/native.dll must come
  // out of the archive itself although "*.dll" matches it.
  ASSERT_TRUE(platform::write_file_atomically(asar, archive->bytes));

  int status = 0;
  // Error output is joined to the listing so that a failure shows its cause. On success a stray
  // warning would count as a name and fail the comparison below.
  const auto listed = run_shell(shell_quote(asar_tool()) + " list " + shell_quote(asar) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << listed;
  std::set<std::string> got;
  std::size_t start = 0;
  // Splits the listing into lines. A final newline leaves start at the end and adds no empty name;
  // a last line without one gives npos, and substr then stops at the end of the text.
  while (start < listed.size()) {
    const auto end = listed.find('\n', start);
    got.insert(listed.substr(start, end - start));
    start = end == std::string::npos ? listed.size() : end + 1;
  }
  std::set<std::string> expected;
  for (const auto& [name, data] : files) {
    // The tool lists folders as well as files, so each parent is expected too:
    // "js/vendor/lib.min.js" adds "/js", "/js/vendor" and the file itself. The set absorbs folders
    // shared by several files, and the order of the listing does not matter.
    for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      expected.insert("/" + name.substr(0, slash));
    }
    expected.insert("/" + name);
  }
  EXPECT_EQ(got, expected);

  const auto out = tree / "extracted";
  const auto extracted =
      run_shell(shell_quote(asar_tool()) + " extract " + shell_quote(asar) + " " + shell_quote(out) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << extracted;
  std::size_t count = 0;
  // The loop over our names below would not notice a file we never packed; the count does. Folders
  // are passed over.
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++count;
  }
  EXPECT_EQ(count, files.size());
  for (const auto& [name, data] : files) {
    EXPECT_EQ(support::read_text_file(out / name), data) << name;
  }
  // The tool marks files flagged "executable" as such when it extracts them.
  const auto owner_may_run = [](const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  // Checked before the permissions, because status() of a missing path reports perms::unknown,
  // whose bits include owner_exec: without this line a missing file would pass as executable.
  ASSERT_TRUE(fs::is_regular_file(out / "bin/native.dll"));
  EXPECT_TRUE(owner_may_run(out / "bin/native.dll"));
  // The counterpart: a file the pattern does not match must come out without the owner's execute
  // bit.
  ASSERT_TRUE(fs::is_regular_file(out / "js/app.js"));
  EXPECT_FALSE(owner_may_run(out / "js/app.js"));
}

}  // namespace
