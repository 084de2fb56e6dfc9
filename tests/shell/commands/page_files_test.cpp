// The page's text files: a configuration file read and written back unchanged, and everything
// else answered at once with a refusal instead of a hang, a corrupted file or a filled memory.
#include "shell/commands/page_files.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(PageFiles, ReadsOnlyRegularUtf8FilesUpToTheLimit) {
  support::TempTree tree;
  const auto config = tree.write("配置.json", "{\"名称\":\"测试\"}\n");
  const auto latin1 = tree.write("latin1.txt", "caf\xe9");
  const auto at_limit = tree.write("limit.txt", std::string(shell::kPageTextFileLimit, 'a'));
  const auto over = tree.write("over.txt", std::string(shell::kPageTextFileLimit + 1, 'a'));
  const auto fifo = support::make_fifo(tree / "pipe");
  struct Row {
    fs::path path;
    std::string error;  // "" = read
  };
  const auto at = [](const fs::path& p) { return "at path: " + p.native() + " with error: "; };
  const Row rows[] = {
      {config, ""},
      {at_limit, ""},
      {over, "failed to read file " + at(over) + "the file is larger than 16 MiB"},
      {latin1, "failed to read file " + at(latin1) + "the content is not UTF-8 text"},
      {fifo, "failed to open file " + at(fifo) + "Not a regular file"},
      {"/dev/zero", "failed to open file " + at("/dev/zero") + "Not a regular file"},
      {tree.root(), "failed to open file " + at(tree.root()) + "Is a directory"},
      {tree / "missing", "failed to open file " + at(tree / "missing") + "No such file or directory"},
  };
  for (const Row& row : rows) {
    auto text = shell::read_page_text_file(row.path);
    EXPECT_EQ(text ? std::string() : text.error(), row.error) << row.path;
  }
  EXPECT_EQ(shell::read_page_text_file(config).value_or(""), "{\"名称\":\"测试\"}\n");
}

TEST(PageFiles, WritesThroughALinkAndNeverReplacesWhatIsNotARegularFile) {
  support::TempTree tree;
  tree.write("real.json", "{}");
  tree.link("link.json", "real.json");
  const auto fifo = support::make_fifo(tree / "pipe");
  ASSERT_TRUE(shell::write_page_text_file(tree / "link.json", "{\"a\":1}"));
  EXPECT_TRUE(fs::is_symlink(tree / "link.json"));
  EXPECT_EQ(support::read_text_file(tree / "real.json"), "{\"a\":1}");
  EXPECT_EQ(shell::write_page_text_file(fifo, "x").error(),
            "failed to write file at path: " + fifo.native() + " with error: Not a regular file");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(shell::write_page_text_file(tree.root(), "x").error(),
            "failed to write file at path: " + tree.root().native() + " with error: Is a directory");
}

// A configuration whose rewrite was cut short (its kept copy beside it) is mended when the page
// next reads or writes it, and the standard error says so; the read gives the mended text.
TEST(PageFiles, AFileWhoseRewriteWasCutShortIsMendedAndSaysSo) {
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "read" : "write");
    support::TempTree tree;
    const auto config = tree.write("config.json", "{\"cut");
    const auto copy = tree.write("config.json.brisolet-0123456789abcdef.backup", "{\"kept\":1}");
    testing::internal::CaptureStderr();
    if (read) {
      EXPECT_EQ(shell::read_page_text_file(config).value_or(""), "{\"kept\":1}");
    } else {
      EXPECT_TRUE(shell::write_page_text_file(config, "{\"new\":2}"));
      EXPECT_EQ(support::read_text_file(config), "{\"new\":2}");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brisolet: restored " + config.native() + " from " + copy.native() +
                  ", the copy of its earlier text that a write cut short left beside it\n");
    EXPECT_FALSE(fs::exists(copy));
  }
}

}  // namespace
