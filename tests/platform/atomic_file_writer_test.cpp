#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "support/named_temporary_files.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Appends, a positioned write over the front and a read back, in both ways of making the file;
// until the commit nothing shows under the target's name and the earlier file stays.
TEST(AtomicFileWriter, WritesPiecesAndPutsTheFileInPlaceOnlyOnCommit) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    support::TempTree tree;
    const fs::path target = tree.write("out.zemo", "earlier");
    auto writer = [&] {
      const support::NamedTemporaryFilesOnly named_only(!unnamed);
      return AtomicFileWriter::create(target);
    }();
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->append(support::bytes_of("....-body")));
    ASSERT_TRUE(writer->append(support::bytes_of("-end")));
    ASSERT_TRUE(writer->write_at(0, support::bytes_of("head")));
    EXPECT_EQ(writer->size(), 13u);
    std::string back(13, '\0');
    auto got = writer->read_at(0, {reinterpret_cast<std::uint8_t*>(back.data()), back.size()});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 13u);
    EXPECT_EQ(back, "head-body-end");
    EXPECT_EQ(support::read_text_file(target), "earlier");
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(support::read_text_file(target), "head-body-end");
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
  }
}

TEST(AtomicFileWriter, AWriterDroppedBeforeCommitLeavesNothingAndTheEarlierFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    support::TempTree tree;
    const fs::path target = tree.write("out.zemo", "earlier");
    {
      const support::NamedTemporaryFilesOnly named_only(!unnamed);
      auto writer = AtomicFileWriter::create(target);
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->append(support::bytes_of("half a package")));
    }
    EXPECT_EQ(support::read_text_file(target), "earlier");
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
  }
}

TEST(AtomicFileWriter, FailuresGiveTheSystemsText) {
  support::TempTree tree;
  auto in_missing_folder = AtomicFileWriter::create(tree / "missing/out.zemo");
  ASSERT_FALSE(in_missing_folder);
  EXPECT_EQ(in_missing_folder.error(), "No such file or directory");
  auto no_name = AtomicFileWriter::create(tree.root() / "..");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "Is a directory");
  // A folder at the target cannot be replaced by a file: the commit fails and nothing is left.
  tree.mkdir("folder");
  auto over_folder = AtomicFileWriter::create(tree / "folder");
  ASSERT_TRUE(over_folder);
  ASSERT_TRUE(over_folder->append(support::bytes_of("x")));
  auto committed = over_folder->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace platform
