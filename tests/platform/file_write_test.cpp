#include "platform/file_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/child_process.h"
#include "support/fifo.h"
#include "support/named_temporary_files.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Saves `text` over `file` in a child that is killed once `kill_at` pieces are written (a save
// of fewer pieces ends on its own, with "saved" or its error).
support::ChildRun save_killed_after_piece(const fs::path& file, const std::string& text, int kill_at) {
  return support::run_in_child([&] {
    int pieces = 0;
    set_write_progress_hook_for_testing([&](std::size_t) {
      if (++pieces == kill_at) std::raise(SIGKILL);
    });
    auto saved = write_regular_file_atomically(file, support::bytes_of(text));
    return saved ? std::string("saved") : saved.error();
  });
}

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

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names in `folder` that a save makes beside the file (copies of the old content and
// temporary files).
std::vector<std::string> save_files_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : support::names_in(folder)) {
    if (name.find(".brisolet-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A save follows a link only where the rule for shared folders lets it, whatever the system's
// setting: a link planted in a folder that others may write to, by a user who is neither this
// process's, root nor the folder's owner, would else lead the save to a file of this user's. Every hop of a chain is checked, and every link to a folder above the last
// name; nothing is written where a hop is refused.
TEST(WriteRegularFileAtomically, FollowsALinkInASharedFolderOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "links and folders of other users need root";
  constexpr uid_t kThirdUser = 12345;
  support::TempTree tree;
  const fs::path target = tree / "home" / "settings.json";
  // Folders by mode and owner; the process is root.
  struct Folder {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  const Folder folders[] = {
      {"shared-roots", 01777, 0},
      {"shared-nobodys", 01777, kNobody},
      {"open-to-all", 0777, kNobody},          // not sticky
      {"sticky-group-only", 01775, 0},         // not writable by all
      {"private", 0755, 0},
  };
  for (const auto& f : folders) {
    const fs::path folder = tree.mkdir(f.name);
    ASSERT_EQ(::chown(folder.c_str(), f.owner, kNogroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
  }
  struct Case {
    std::string link;       // below the tree, leading to `target` (or to `leads_to`)
    uid_t owner;
    std::string leads_to;   // "" = the target
    std::string refused;    // the link refused, "" = followed
    std::string below = "";  // a name below a link to a folder ("" = the link itself is written)
    std::string kind = "a sticky folder that all may write to";  // of the refused link's folder
  };
  const Case cases[] = {
      {"shared-roots/planted.json", kNobody, "", "shared-roots/planted.json"},
      {"shared-roots/own.json", 0, "", ""},
      {"shared-nobodys/own.json", 0, "", ""},
      {"shared-nobodys/folder-owners.json", kNobody, "", ""},
      {"shared-nobodys/third-users.json", kThirdUser, "", "shared-nobodys/third-users.json"},
      {"open-to-all/nobodys.json", kNobody, "", ""},
      {"sticky-group-only/nobodys.json", kNobody, "", "sticky-group-only/nobodys.json", "",
       "a sticky folder that its group may write to"},
      {"sticky-group-only/roots.json", 0, "", ""},
      // A chain: a link of the process's own that leads to one planted in a shared folder.
      {"private/chain.json", 0, "shared-roots/planted.json", "shared-roots/planted.json"},
      {"private/chain-to-own.json", 0, "shared-nobodys/folder-owners.json", ""},
      // A planted link that leads nowhere yet does not create the file it names.
      {"shared-roots/dangling.json", kNobody, "home/new.json", "shared-roots/dangling.json"},
      // Links to a folder above the file, at any height of the path.
      {"shared-roots/proj", kNobody, "home", "shared-roots/proj", "settings.json"},
      {"shared-roots/up", kNobody, ".", "shared-roots/up", "home/settings.json"},
      {"shared-roots/own-proj", 0, "home", "", "settings.json"},
      {"shared-nobodys/proj", kNobody, "home", "", "settings.json"},
      {"private/via", 0, "shared-roots/proj", "shared-roots/proj", "settings.json"},
  };
  tree.mkdir("home");
  for (const auto& c : cases) {
    const fs::path link = tree.link(c.link, c.leads_to.empty() ? target : tree / c.leads_to);
    ASSERT_EQ(::lchown(link.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.link;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    tree.write("home/settings.json", "old text");
    const fs::path written = c.below.empty() ? tree / c.link : tree / c.link / c.below;
    auto saved = write_regular_file_atomically(written, support::bytes_of("new text"));
    if (c.refused.empty()) {
      EXPECT_TRUE(saved) << saved.error();
      EXPECT_EQ(support::read_text_file(target), "new text");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), fmt::format("Permission denied: not following the link {}, which another user owns in {}",
                                           (tree / c.refused).native(), c.kind));
      EXPECT_EQ(support::read_text_file(target), "old text");
    }
    EXPECT_TRUE(fs::is_symlink(tree / c.link));
  }
  EXPECT_EQ(support::names_in(tree / "home"), std::vector<std::string>{"settings.json"});
}

// A save writes into no file that another user left in a sticky folder that all may write to,
// as the kernel's fs.protected_regular would refuse it, whatever the system's setting: that user
// could read the text there (a file of 0666 they made before the save, or a hard link to a file
// of theirs elsewhere). A file of this user's or of the folder's owner is written as ever.
TEST(WriteRegularFileAtomically, RefusesAFileAnotherUserLeftInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "files and folders of other users need root";
  constexpr uid_t kThirdUser = 12345;
  support::TempTree tree;
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
  } folders[] = {{"shared-roots", 01777, 0}, {"shared-nobodys", 01777, kNobody}, {"open-to-all", 0777, kNobody}};
  for (const auto& f : folders) {
    const fs::path folder = tree.mkdir(f.name);
    ASSERT_EQ(::chown(folder.c_str(), f.owner, kNogroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
  }
  struct Case {
    std::string file;
    uid_t owner;
    bool hard_link;  // a second name, in the shared folder, of a file kept elsewhere
    bool refused;
  };
  const Case cases[] = {
      {"shared-roots/planted.json", kNobody, false, true},
      {"shared-roots/linked.json", kNobody, true, true},
      {"shared-nobodys/third-users.json", kThirdUser, false, true},
      {"shared-roots/own.json", 0, false, false},
      {"shared-roots/own-linked.json", 0, true, false},
      {"shared-nobodys/folder-owners.json", kNobody, false, false},
      {"open-to-all/nobodys.json", kNobody, false, false},  // not sticky
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = tree / c.file;
    const fs::path kept = c.hard_link ? tree / ("elsewhere/" + fs::path(c.file).filename().string()) : file;
    tree.write(kept.lexically_relative(tree.root()).string(), "their text");
    ASSERT_EQ(::chown(kept.c_str(), c.owner, kNogroup), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0666), 0);
    if (c.hard_link) fs::create_hard_link(kept, file);
    auto saved = write_regular_file_atomically(file, support::bytes_of("private text"));
    if (c.refused) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), fmt::format("Permission denied: not writing into {}, which another user owns in a "
                                           "sticky folder that all may write to",
                                           file.native()));
      EXPECT_EQ(support::read_text_file(file), "their text");
      EXPECT_EQ(support::read_text_file(kept), "their text");
    } else {
      EXPECT_TRUE(saved) << saved.error();
      EXPECT_EQ(support::read_text_file(kept), "private text");
    }
    EXPECT_EQ(stat_of(file).st_uid, c.owner);
  }
}

// A save keeps what the file was: its mode, its owner and group, and all its names (a hard-linked
// file is rewritten, not split). A file the process may not write is refused even where its
// folder would let it be replaced. While the save runs, every file it puts in the folder is
// already at least as private as the file (the named temporary files are visible there).
TEST(WriteRegularFileAtomically, KeepsTheModeOwnerAndNamesOfTheFileItReplaces) {
  struct Case {
    std::string name;
    mode_t mode;
    bool nobodys;       // owned by nobody:nogroup, set up by root
    bool hard_linked;   // a second name in another folder
    bool as_nobody;     // the save runs as nobody
    bool needs_root;
    std::string error;  // "" = written
    gid_t group = kNogroup;  // the group of nobody's file
  };
  const Case cases[] = {
      {"private", 0600, false, false, false, false, ""},
      {"script", 0755, false, false, false, false, ""},
      {"linked", 0600, false, true, false, false, ""},
      {"read-only", 0444, false, false, false, true, ""},  // root may write it; it stays read-only
      {"others", 0640, true, false, false, true, ""},
      {"others-linked", 0640, true, true, false, true, ""},
      {"own-as-nobody", 0600, true, false, true, true, ""},
      {"own-linked-as-nobody", 0600, true, true, true, true, ""},
      {"read-only-as-nobody", 0444, true, false, true, true, "Permission denied"},
      {"roots-as-nobody", 0644, false, false, true, true, "Permission denied"},
      {"roots-linked-as-nobody", 0644, false, true, true, true, "Permission denied"},
      // nobody may not give a new file root's group: the file is written where it is, so the
      // group that may read it stays root's.
      {"own-in-roots-group-as-nobody", 0640, true, false, true, true, "", 0},
  };
  const bool root = ::geteuid() == 0;
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (unnamed ? " (unnamed)" : " (named)"));
      if (c.needs_root && !root) continue;
      support::TempTree tree;
      fs::permissions(tree.root(), fs::perms(0755));
      // For nobody's saves open to all, as a shared folder is: only the file's own permissions
      // decide. Root's save into nobody's file there would be refused by the rule for shared folders.
      const fs::path folder = tree.mkdir("folder");
      fs::permissions(folder, fs::perms(c.as_nobody ? 0777 : 0755));
      const fs::path file = tree.write("folder/" + c.name + ".json", "old text");
      if (c.nobodys) {
        ASSERT_EQ(::chown(file.c_str(), kNobody, c.group), 0);
      }
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      const fs::path other = tree.mkdir("elsewhere") / "other-name.json";
      if (c.hard_linked) fs::create_hard_link(file, other);
      const struct stat before = stat_of(file);

      const support::NamedTemporaryFilesOnly named_only(!unnamed);
      const auto save = [&] {
        std::string exposed;
        set_write_progress_hook_for_testing([&](std::size_t) {
          for (const auto& name : save_files_in(folder)) {
            struct stat st {};
            if (::lstat((folder / name).c_str(), &st) == 0 && (st.st_mode & 0777 & ~c.mode) != 0) {
              exposed += fmt::format(" {} was {:o} while written", name, st.st_mode & 07777);
            }
          }
        });
        auto saved = write_regular_file_atomically(file, support::bytes_of("new text"));
        set_write_progress_hook_for_testing({});
        return (saved ? std::string() : saved.error()) + exposed;
      };
      std::string outcome;
      if (c.as_nobody) {
        const support::ChildRun run = support::run_in_child(save, {.unprivileged = true, .address_space_limit = {}});
        ASSERT_TRUE(run.exited && run.exit_code == 0);
        outcome = run.output;
      } else {
        outcome = save();
      }
      EXPECT_EQ(outcome, c.error);

      const struct stat after = stat_of(file);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      const std::string expected = c.error.empty() ? "new text" : "old text";
      EXPECT_EQ(support::read_text_file(file), expected);
      if (c.hard_linked) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(support::read_text_file(other), expected);
      }
      EXPECT_EQ(support::names_in(folder), std::vector<std::string>{c.name + ".json"});
    }
  }
}

// A save killed after any piece it writes leaves every name of the file with the whole old or
// the whole new text; a hard-linked file caught in its rewrite has the copy beside it, which
// holds the whole old text, so nothing is lost. A copy is never seen half made.
TEST(WriteRegularFileAtomically, ASaveKilledAfterAnyPieceLosesNothing) {
  const std::string old_text(3 * (std::size_t{1} << 20) + 123, 'o');
  struct Case {
    std::string name;
    bool hard_linked;
    std::size_t new_size;
  };
  const Case cases[] = {
      {"one name", false, old_text.size() / 2},
      {"hard-linked, shorter", true, old_text.size() * 3 / 4},  // a kill before the cut leaves old bytes at the end
      {"hard-linked, longer", true, old_text.size() * 3 / 2},
  };
  for (const auto& c : cases) {
    const std::string new_text(c.new_size, 'n');
    int damaged = 0;
    bool finished = false;
    for (int kill_at = 1; kill_at <= 64 && !finished; ++kill_at) {
      SCOPED_TRACE(fmt::format("{}, killed after piece {}", c.name, kill_at));
      support::TempTree tree;
      const fs::path file = tree.write("config.json", old_text);
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
      const fs::path other = tree / "other.json";
      if (c.hard_linked) fs::create_hard_link(file, other);
      const support::ChildRun run = save_killed_after_piece(file, new_text, kill_at);
      const auto text = support::read_text_file(file);
      ASSERT_TRUE(text);
      const auto extra = save_files_in(tree.root());
      if (run.exited) {
        finished = true;
        EXPECT_EQ(run.output, "saved");
        EXPECT_TRUE(*text == new_text);
        EXPECT_TRUE(extra.empty());
      } else {
        EXPECT_EQ(run.signal, SIGKILL);
        if (*text != old_text && *text != new_text) {
          ++damaged;
          EXPECT_TRUE(c.hard_linked);
          ASSERT_EQ(extra.size(), 1u);
        }
        for (const auto& name : extra) {
          if (name.ends_with(".backup")) {
            EXPECT_TRUE(support::read_text_file(tree / name) == old_text) << name;
            EXPECT_EQ(stat_of(tree / name).st_mode & 07777, 0600u) << name;
          }
        }
      }
      EXPECT_EQ(stat_of(file).st_mode & 07777, 0600u);
      if (c.hard_linked) {
        EXPECT_TRUE(support::read_text_file(other) == *text);
      }
    }
    EXPECT_TRUE(finished) << c.name;
    // The kills reached the rewrite of a hard-linked file, not only the copy before it.
    if (c.hard_linked) {
      EXPECT_GT(damaged, 0) << c.name;
    }
  }
}

// A rewrite in place that fails midway (here the file size limit) puts the old text back and
// removes the copy; every name reads the old text.
TEST(WriteRegularFileAtomically, ARewriteInPlaceThatFailsPutsTheOldTextBack) {
  support::TempTree tree;
  const std::string old_text(std::size_t{3} << 20, 'o');
  const fs::path file = tree.write("config.json", old_text);
  fs::create_hard_link(file, tree / "other.json");
  const support::ChildRun run = support::run_in_child([&] {
    // Room for the old text and its copy, not for the new text.
    const rlimit limit{old_text.size() + (std::size_t{1} << 20), RLIM_INFINITY};
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    auto saved = write_regular_file_atomically(file, support::bytes_of(std::string(std::size_t{6} << 20, 'n')));
    return saved ? std::string("saved") : saved.error();
  });
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.output, "File too large");
  EXPECT_TRUE(support::read_text_file(file) == old_text);
  EXPECT_TRUE(support::read_text_file(tree / "other.json") == old_text);
  EXPECT_EQ(support::names_in(tree.root()), (std::vector<std::string>{"config.json", "other.json"}));
}

// A rewrite in place killed after any piece is mended at the file's next touch: a look before a
// read puts the kept copy's text back, and a save writes the new text over what the copy held, not
// over the cut text; either leaves no copy behind, and every name of the file reads the same.
TEST(WriteRegularFileAtomically, AKilledRewriteIsMendedAtTheNextTouch) {
  const std::string old_text(3 * (std::size_t{1} << 20) + 123, 'o');
  const std::string new_text(old_text.size() * 3 / 4, 'n');
  int mended = 0;
  for (const bool save : {false, true}) {
    for (int kill_at = 1; kill_at <= 6; ++kill_at) {
      SCOPED_TRACE(fmt::format("{}, killed after piece {}", save ? "save" : "mend", kill_at));
      support::TempTree tree;
      const fs::path file = tree.write("config.json", old_text);
      fs::create_hard_link(file, tree / "other.json");
      const support::ChildRun run = save_killed_after_piece(file, new_text, kill_at);
      ASSERT_FALSE(run.exited) << run.output;
      const auto copies = save_files_in(tree.root());
      ASSERT_LE(copies.size(), 1u);
      const bool copied = !copies.empty() && copies.front().ends_with(".backup");
      if (save) {
        ASSERT_TRUE(write_regular_file_atomically(file, support::bytes_of("third text")));
        EXPECT_EQ(support::read_text_file(file), "third text");
      } else {
        auto note = mend_cut_rewrite(file);
        ASSERT_TRUE(note) << note.error();
        if (copied) {
          ++mended;
          EXPECT_EQ(note->value_or(""), fmt::format("restored {} from {}, the copy of its earlier text that a write "
                                                    "cut short left beside it",
                                                    file.native(), (tree / copies.front()).native()));
        } else {
          EXPECT_EQ(*note, std::nullopt);
        }
        EXPECT_TRUE(support::read_text_file(file) == old_text);
      }
      EXPECT_TRUE(support::read_text_file(tree / "other.json") == support::read_text_file(file));
      EXPECT_EQ(support::names_in(tree.root()), (std::vector<std::string>{"config.json", "other.json"}));
    }
  }
  // The kills reached the rewrite itself, after the copy was named.
  EXPECT_GT(mended, 0);
}

// Only a kept copy that is the file's and that no write holds is put back: one a write under way
// holds, one another user planted, a link by that name and two copies (which of them holds the
// text to keep is not known) are left as they are, with the file.
TEST(WriteRegularFileAtomically, AMendUsesOnlyACopyThatIsTheFilesAlone) {
  constexpr const char* kCopy = "config.json.brisolet-0123456789abcdef.backup";
  constexpr const char* kSecond = "config.json.brisolet-fedcba9876543210.backup";
  struct Case {
    std::string name;
    bool needs_root;
    std::function<void(const support::TempTree&)> arrange;
    std::string note;  // "" = nothing done; {copy} and {second} stand for the copies' paths
    std::vector<std::string> left;
  };
  const auto copy = [](const support::TempTree& tree) { return tree.write(kCopy, "kept text"); };
  int held = -1;
  const Case cases[] = {
      {"held by a write under way", false,
       [&](const support::TempTree& tree) {
         held = ::open(copy(tree).c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::flock(held, LOCK_EX), 0);
       },
       "", {kCopy}},
      {"another user's", true,
       [&](const support::TempTree& tree) { ASSERT_EQ(::chown(copy(tree).c_str(), kNobody, kNogroup), 0); },
       "", {kCopy}},
      {"a link", false, [](const support::TempTree& tree) { tree.link(kCopy, tree.write("elsewhere", "kept text")); },
       "", {kCopy}},
      {"two copies", false,
       [&](const support::TempTree& tree) {
         copy(tree);
         tree.write(kSecond, "other kept text");
       },
       "left {file} as it is beside 2 copies of earlier texts that writes cut short left ({copy}, {second}): which of "
       "them holds the text to keep is not known",
       {kCopy, kSecond}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    support::TempTree tree;
    const fs::path file = tree.write("config.json", "cut te");
    c.arrange(tree);
    auto note = mend_cut_rewrite(file);
    if (held >= 0) ::close(std::exchange(held, -1));
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(note->value_or(""), fmt::format(fmt::runtime(c.note), fmt::arg("file", file.native()),
                                              fmt::arg("copy", (tree / kCopy).native()),
                                              fmt::arg("second", (tree / kSecond).native())));
    EXPECT_EQ(support::read_text_file(file), "cut te");
    std::vector<std::string> left = c.left;
    left.insert(left.begin(), "config.json");
    if (c.name == "a link") left.insert(left.begin(), "elsewhere");
    std::ranges::sort(left);
    EXPECT_EQ(support::names_in(tree.root()), left);
  }
}

}  // namespace
}  // namespace platform
