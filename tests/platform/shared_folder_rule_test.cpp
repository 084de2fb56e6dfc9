#include "platform/shared_folder_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_write.h"
#include "platform/replacement_file.h"
#include "support/child_process.h"
#include "support/temp_tree.h"
#include "support/text_bytes.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The saves below run as nobody, so that this user, root, the folder's owner and a third user are
// four people.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kAnother = 12345;
constexpr uid_t kThird = 12346;

// Each kind of folder against a link, a folder and a file in it of each owner: a save through the
// link, a write into a new file in the folder, a save into the file. Another user's link or file is
// refused wherever others than the folder's owner may write (the group or all, sticky or not), and
// another user's folder only in a sticky folder open to all (in /tmp a folder made there ahead of
// this user); each refusal names what it refused and the kind of folder it lies in.
TEST(SharedFolderRule, FolderKindsAgainstLinksFoldersAndFilesOfEachOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "entries of other users need root";
  support::TempTree tree;
  fs::permissions(tree.root(), fs::perms(0755));
  const fs::path home = tree.mkdir("home");
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNogroup), 0);
  const fs::path target = tree.write("home/target.json", "old");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNogroup), 0);

  struct Owner {
    const char* name;
    uid_t uid;
  };
  const Owner owners[] = {{"own", kNobody}, {"roots", 0}, {"owners", kAnother}, {"thirds", kThird}};
  struct Folder {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::string kind;                   // in the refusals
    std::vector<std::string> refused;   // "{owner} link", "{owner} folder", "{owner} file"
  };
  const std::string sticky_all = "a sticky folder that all may write to";
  const std::string all = "a folder that all may write to";
  const std::string sticky_group = "a sticky folder that its group may write to";
  const std::string group = "a folder that its group may write to";
  const Folder folders[] = {
      {"sticky-all-roots", 01777, 0, sticky_all,
       {"owners link", "owners folder", "owners file", "thirds link", "thirds folder", "thirds file"}},
      {"sticky-all-anothers", 01777, kAnother, sticky_all, {"thirds link", "thirds folder", "thirds file"}},
      {"all-roots", 0777, 0, all, {"owners link", "owners file", "thirds link", "thirds file"}},
      {"all-anothers", 0777, kAnother, all, {"thirds link", "thirds file"}},
      {"sticky-group-roots", 01775, 0, sticky_group, {"owners link", "owners file", "thirds link", "thirds file"}},
      {"group-anothers", 02775, kAnother, group, {"thirds link", "thirds file"}},
      {"group-own", 0775, kNobody, group, {"owners link", "owners file", "thirds link", "thirds file"}},
      {"private-own", 0755, kNobody, "", {}},
  };
  for (const auto& f : folders) {
    const fs::path folder = tree.mkdir(f.name);
    for (const auto& o : owners) {
      const fs::path link = tree.link(f.name + "/" + o.name + "-link", target);
      ASSERT_EQ(::lchown(link.c_str(), o.uid, static_cast<gid_t>(-1)), 0);
      const fs::path sub = tree.mkdir(f.name + "/" + o.name + "-folder");
      ASSERT_EQ(::chown(sub.c_str(), o.uid, kNogroup), 0);
      ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
      const fs::path file = tree.write(f.name + "/" + o.name + "-file", "theirs");
      ASSERT_EQ(::chown(file.c_str(), o.uid, kNogroup), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), f.owner, kNogroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
  }

  std::string expected;
  for (const auto& f : folders) {
    for (const auto& o : owners) {
      for (const auto& [what, verb] : {std::pair{"link", "not following the link"},
                                       std::pair{"folder", "not passing through the folder"},
                                       std::pair{"file", "not writing into"}}) {
        const std::string entry = fmt::format("{}-{}", o.name, what);
        const bool refused = std::ranges::find(f.refused, fmt::format("{} {}", o.name, what)) != f.refused.end();
        expected += fmt::format("{}/{}: {}\n", f.name, entry,
                                refused ? fmt::format("Permission denied: {} {}, which another user owns in {}", verb,
                                                      (tree / f.name / entry).native(), f.kind)
                                        : "ok");
      }
    }
  }
  const support::ChildRun run = support::run_in_child(
      [&] {
        std::string outcome;
        for (const auto& f : folders) {
          for (const auto& o : owners) {
            for (const std::string what : {"link", "folder", "file"}) {
              const std::string entry = fmt::format("{}-{}", o.name, what);
              const fs::path at = tree / f.name / entry;
              const auto bytes = support::bytes_of("mine");
              auto written = what == "folder" ? write_file_atomically(at / "new.json", bytes)
                                              : write_regular_file_atomically(at, bytes);
              outcome += fmt::format("{}/{}: {}\n", f.name, entry, written ? "ok" : written.error());
            }
          }
        }
        return outcome;
      },
      {.unprivileged = true, .address_space_limit = {}});
  ASSERT_TRUE(run.exited && run.exit_code == 0);
  EXPECT_EQ(run.output, expected);
  // Nothing was written where a file was refused.
  for (const auto& f : folders) {
    for (const auto& o : owners) {
      const bool refused = std::ranges::find(f.refused, fmt::format("{} file", o.name)) != f.refused.end();
      EXPECT_EQ(support::read_text_file(tree / f.name / (std::string(o.name) + "-file")), refused ? "theirs" : "mine")
          << f.name << " " << o.name;
    }
  }
}

// Every writer that replaces its output refuses an existing entry another user owns in a shared
// folder before it writes anything, naming it: a package written over another user's 0666 file
// would otherwise take their owner and mode (root's, written over a file of nobody's in /tmp, would
// be theirs to rewrite before it is signed), and another user's link there could only be replaced
// by root, or fail with the bare "Operation not permitted" once the whole output was written.
TEST(SharedFolderRule, EveryWriterRefusesAnotherUsersEntryItWouldReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "entries of other users need root";
  support::TempTree tree;
  const fs::path shared = tree.mkdir("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path file = tree.write("shared/squatted.zemo", "theirs");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const fs::path link = tree.link("shared/planted.zemo", tree / "elsewhere.zemo");
  ASSERT_EQ(::lchown(link.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  const fs::path own = tree.write("shared/own.zemo", "mine before");

  using Writer = std::function<std::expected<void, std::string>(const fs::path&)>;
  const std::pair<const char*, Writer> writers[] = {
      {"write_file_atomically", [](const fs::path& at) { return write_file_atomically(at, support::bytes_of("new")); }},
      {"AtomicFileWriter",
       [](const fs::path& at) -> std::expected<void, std::string> {
         auto writer = AtomicFileWriter::create(at);
         if (!writer) return std::unexpected(writer.error());
         if (auto w = writer->append(support::bytes_of("new")); !w) return w;
         return writer->commit();
       }},
      {"ReplacementFile::create",
       [](const fs::path& at) -> std::expected<void, std::string> {
         auto replacement = ReplacementFile::create(at);
         if (!replacement) return std::unexpected(replacement.error());
         if (auto w = replacement->write(support::bytes_of("new")); !w) return w;
         return replacement->commit();
       }},
      {"ReplacementFile::reserve",
       [](const fs::path& at) -> std::expected<void, std::string> {
         auto replacement = ReplacementFile::reserve(at);
         if (!replacement) return std::unexpected(replacement.error());
         return std::unexpected(std::string("reserved"));
       }},
  };
  const std::string kind = "which another user owns in a sticky folder that all may write to";
  for (const auto& [label, write] : writers) {
    SCOPED_TRACE(label);
    auto over_file = write(file);
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error(), fmt::format("Permission denied: not writing into {}, {}", file.native(), kind));
    auto over_link = write(link);
    ASSERT_FALSE(over_link);
    EXPECT_EQ(over_link.error(), fmt::format("Permission denied: not replacing the link {}, {}", link.native(), kind));
    if (std::string(label) != "ReplacementFile::reserve") {
      ASSERT_TRUE(write(own));
      EXPECT_EQ(support::read_text_file(own), "new");
    }
  }
  EXPECT_EQ(support::read_text_file(file), "theirs");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(support::names_in(shared), (std::vector<std::string>{"own.zemo", "planted.zemo", "squatted.zemo"}));
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace platform
