#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fifo.h"
#include "support/named_temporary_files.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Both ways of writing replace an earlier file and leave nothing else in the folder.
TEST(WriteFileAtomically, ReplacesTheTargetWithUnnamedAndNamedTemporaryFiles) {
  for (const bool unnamed : {true, false}) {
    support::TempTree tree;
    const fs::path target = tree / "out.zemo";
    {
      const support::NamedTemporaryFilesOnly named_only(!unnamed);
      ASSERT_TRUE(write_file_atomically(target, support::bytes_of("first")));
      ASSERT_TRUE(write_file_atomically(target, support::bytes_of("second")));
    }
    EXPECT_EQ(support::read_text_file(target), "second") << unnamed;
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"}) << unnamed;
  }
}

// A run killed while it writes (the process ends at the write, as a user's kill would) leaves
// the earlier file as it was and, with unnamed files, no stray file.
TEST(WriteFileAtomically, AKilledWriteLeavesTheEarlierFileAndNoStrayFile) {
  support::TempTree tree;
  const fs::path target = tree / "out.zemo";
  ASSERT_TRUE(write_file_atomically(target, support::bytes_of("earlier")));
  const support::ChildRun run = support::run_in_child([&] {
    set_write_progress_hook_for_testing([](std::size_t) { std::raise(SIGKILL); });
    (void)write_file_atomically(target, support::bytes_of(std::string(1 << 20, 'n')));
    return std::string("not killed");
  });
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(support::read_text_file(target), "earlier");
  EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
}

TEST(WriteFileAtomically, FailuresKeepTheEarlierFileAndGiveTheSystemsText) {
  support::TempTree tree;
  tree.mkdir("folder");
  EXPECT_EQ(write_file_atomically(tree / "missing" / "out.zemo", support::bytes_of("x")).error(), "No such file or directory");
  EXPECT_EQ(write_file_atomically(tree / "folder", support::bytes_of("x")).error(), "Is a directory");
  EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"folder"});
  // A link at the target is replaced, not written through.
  tree.write("real", "real");
  tree.link("link", "real");
  ASSERT_TRUE(write_file_atomically(tree / "link", support::bytes_of("new")));
  EXPECT_EQ(support::read_text_file(tree / "real"), "real");
  EXPECT_FALSE(fs::is_symlink(tree / "link"));
  EXPECT_EQ(support::read_text_file(tree / "link"), "new");
}

// A file the user keeps is written where its links lead, and what is not a regular file is never
// replaced: the rename of the atomic writer would turn a pipe, a device or a link into a file.
TEST(WriteRegularFileAtomically, WritesThroughLinksAndRefusesWhatIsNotARegularFile) {
  support::TempTree tree;
  tree.write("config/real.json", "old");
  tree.link("config/link.json", "real.json");               // relative, read from its own folder
  tree.link("chain.json", tree / "config" / "link.json");  // a link to a link
  tree.link("dangling.json", "config/new.json");
  tree.link("loop-a", "loop-b");
  tree.link("loop-b", "loop-a");
  const auto fifo = support::make_fifo(tree / "pipe");
  tree.link("to-pipe", fifo);
  tree.link("to-null", "/dev/null");
  tree.mkdir("folder");
  struct Case {
    std::string name;
    std::string error;    // "" = written
    std::string written;  // the file that then holds the bytes
  };
  const Case cases[] = {
      {"config/link.json", "", "config/real.json"},
      {"chain.json", "", "config/real.json"},
      {"dangling.json", "", "config/new.json"},
      {"config/real.json", "", "config/real.json"},
      {"fresh.json", "", "fresh.json"},
      {"pipe", "Not a regular file", ""},
      {"to-pipe", "Not a regular file", ""},
      {"to-null", "Not a regular file", ""},
      {"folder", "Is a directory", ""},
      {"loop-a", "Too many levels of symbolic links", ""},
      {"missing/x.json", "No such file or directory", ""},
  };
  for (const auto& c : cases) {
    const std::string content = "written via " + c.name;
    auto result = write_regular_file_atomically(tree / c.name, support::bytes_of(content));
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(support::read_text_file(tree / c.written), content) << c.name;
    }
  }
  for (const char* link : {"config/link.json", "chain.json", "dangling.json", "to-pipe", "to-null", "loop-a"}) {
    EXPECT_TRUE(fs::is_symlink(tree / link)) << link;
  }
  EXPECT_TRUE(fs::is_fifo(tree / "pipe"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(support::names_in(tree / "config"), (std::vector<std::string>{"link.json", "new.json", "real.json"}));
}

}  // namespace
}  // namespace platform
