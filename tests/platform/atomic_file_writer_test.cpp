#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_write.h"
#include "support/child_process.h"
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

// A file long enough for the background flushes: 40 MiB and 3 bytes, so they start and run
// more than once, and the end is not a whole stretch.
std::string long_content() {
  std::string content((std::size_t{40} << 20) + 3, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 13);
  return content;
}

// Makes the background flushes fail for the life of the guard.
class BackgroundFlushesFail {
 public:
  explicit BackgroundFlushesFail(int error) { set_background_flush_error_for_testing(error); }
  ~BackgroundFlushesFail() { set_background_flush_error_for_testing(0); }
  BackgroundFlushesFail(const BackgroundFlushesFail&) = delete;
  BackgroundFlushesFail& operator=(const BackgroundFlushesFail&) = delete;
};

// Written in pieces, in one piece, and in pieces with the front written last; both ways of
// making the file; over a long earlier file, which is let go behind the commit.
TEST(AtomicFileWriter, ALongFileFlushedBehindTheWritesIsWhole) {
  const std::string content = long_content();
  const std::string earlier((std::size_t{16} << 20) + 1, 'e');
  const auto bytes = support::bytes_of(content);
  enum class Way { pieces, one_piece, front_last };
  for (const bool unnamed : {true, false}) {
    for (const Way way : {Way::pieces, Way::one_piece, Way::front_last}) {
      SCOPED_TRACE(testing::Message() << "unnamed " << unnamed << ", way " << static_cast<int>(way));
      support::TempTree tree;
      const fs::path target = tree.write("out.zemo", earlier);
      auto writer = [&] {
        const support::NamedTemporaryFilesOnly named_only(!unnamed);
        return AtomicFileWriter::create(target);
      }();
      ASSERT_TRUE(writer) << writer.error();
      if (way == Way::one_piece) {
        ASSERT_TRUE(writer->append(bytes));
      } else {
        const std::size_t front = way == Way::front_last ? 4096 : 0;
        if (front) {
          ASSERT_TRUE(writer->append(std::vector<std::uint8_t>(front)));
        }
        for (std::size_t at = front; at < bytes.size(); at += 300000) {
          ASSERT_TRUE(writer->append(bytes.subspan(at, std::min<std::size_t>(300000, bytes.size() - at))));
        }
        if (front) {
          ASSERT_TRUE(writer->write_at(0, bytes.first(front)));
        }
      }
      EXPECT_TRUE(support::read_text_file(target) == earlier);
      ASSERT_TRUE(writer->commit());
      EXPECT_TRUE(support::read_text_file(target) == content);
      EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
    }
  }
}

// The system tells of a failed write-back once per open file: when a background flush is the one
// told, the commit still fails with its text, and nothing is left behind. A writer dropped while
// its flusher runs leaves nothing either.
TEST(AtomicFileWriter, AFailedBackgroundFlushFailsTheCommit) {
  const std::string content = long_content();
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    support::TempTree tree;
    const fs::path target = tree.write("out.zemo", "earlier");
    const support::NamedTemporaryFilesOnly named_only(!unnamed);
    const BackgroundFlushesFail failing(EIO);
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->append(support::bytes_of(content)));
    auto committed = writer->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "Input/output error");
    EXPECT_EQ(support::read_text_file(target), "earlier");
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
    {
      auto dropped = AtomicFileWriter::create(target);
      ASSERT_TRUE(dropped);
      ASSERT_TRUE(dropped->append(support::bytes_of(content)));
    }
    EXPECT_EQ(support::read_text_file(target), "earlier");
    EXPECT_EQ(support::names_in(tree.root()), std::vector<std::string>{"out.zemo"});
  }
}

// Sets the process's umask for the life of the guard.
class Umask {
 public:
  explicit Umask(mode_t mask) : earlier_(::umask(mask)) {}
  ~Umask() { ::umask(earlier_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t earlier_;
};

// A file that replaces another takes its mode, and its owner and group where the process may set
// them, so a private package stays private; while it is written it is already no more open than
// that (a named temporary file is visible in the folder). A new file, and one that replaces a
// link, gets the umask's mode. Both ways of making the file.
TEST(AtomicFileWriter, TheNewFileKeepsTheModeAndOwnerOfTheFileItReplaces) {
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  struct Case {
    std::string name;
    std::optional<mode_t> earlier;  // the file replaced; none: a new file
    bool nobodys;                   // the file replaced is nobody's
    bool as_nobody;                 // the writer runs as nobody
    mode_t mode;                    // the new file's
    bool link = false;              // a link to a file of `earlier` mode stands at the target
  };
  const Case cases[] = {
      {"private", 0600, false, false, 0600},
      {"group-readable", 0640, false, false, 0640},
      {"executable", 0755, false, false, 0755},
      {"new", std::nullopt, false, false, 0644},
      {"link to a private file", 0600, false, false, 0644, true},
      {"nobody's", 0640, true, false, 0640},  // root gives the new file to nobody
      {"own set-id file as nobody", 04750, true, true, 04750},
      // nobody may not give the new file to root: it keeps only the owner's bits.
      {"root's as nobody", 0644, false, true, 0600},
  };
  const bool root = ::geteuid() == 0;
  const Umask umask(022);
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (unnamed ? " (unnamed)" : " (named)"));
      if ((c.nobodys || c.as_nobody) && !root) continue;
      support::TempTree tree;
      const fs::path folder = tree.mkdir("out");
      // Open to nobody's writes; root's over nobody's file there would be refused by the rule for
      // shared folders.
      fs::permissions(folder, fs::perms(c.as_nobody ? 0777 : 0755));
      const fs::path target = folder / "app.zemo";
      fs::path earlier;
      if (c.earlier) {
        earlier = tree.write(c.link ? "elsewhere.zemo" : "out/app.zemo", "earlier");
        if (c.nobodys) {
          ASSERT_EQ(::chown(earlier.c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chmod(earlier.c_str(), *c.earlier), 0);
        if (c.link) tree.link("out/app.zemo", earlier);
      }
      struct stat before {};
      if (c.earlier) {
        ASSERT_EQ(::stat(earlier.c_str(), &before), 0);
      }
      const auto write = [&] {
        const support::NamedTemporaryFilesOnly named_only(!unnamed);
        auto writer = AtomicFileWriter::create(target);
        if (!writer) return writer.error();
        std::string exposed;
        for (const auto& name : support::names_in(folder)) {
          struct stat st {};
          if (name != "app.zemo" && ::lstat((folder / name).c_str(), &st) == 0 && (st.st_mode & 0777 & ~c.mode) != 0) {
            exposed += fmt::format(" {} was {:o} while written", name, st.st_mode & 07777);
          }
        }
        if (auto r = writer->append(support::bytes_of("new package")); !r) return r.error();
        if (auto r = writer->commit(); !r) return r.error();
        return exposed;
      };
      if (c.as_nobody) {
        const support::ChildRun run = support::run_in_child(write, {.unprivileged = true, .address_space_limit = {}});
        ASSERT_TRUE(run.exited && run.exit_code == 0);
        EXPECT_EQ(run.output, "");
      } else {
        EXPECT_EQ(write(), "");
      }
      struct stat after {};
      ASSERT_EQ(::lstat(target.c_str(), &after), 0);
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(support::read_text_file(target), "new package");
      if (c.link) {
        EXPECT_EQ(support::read_text_file(earlier), "earlier");
      } else if (c.earlier) {
        const uid_t owner = c.as_nobody ? kNobody : before.st_uid;
        EXPECT_EQ(after.st_uid, owner);
        if (!c.as_nobody || c.nobodys) {
          EXPECT_EQ(after.st_gid, before.st_gid);
        }
      }
      EXPECT_EQ(support::names_in(folder), std::vector<std::string>{"app.zemo"});
    }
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
