/*
 * Tests packing a web folder into a .zemo file, first the path and pattern helpers alone, then
 * whole runs of pack_web_to_zemo on temporary trees. A whole run is checked by reading the package
 * back: read_package undoes the scrambling and read_archive walks the JSON header to recover
 * names, contents and flags, which are then held against the result record. The failing runs
 * compare the exact message and mostly check that no package, or only the earlier one, remains.
 * Permission cases run the packing through support::run_unprivileged, since file modes do not hold
 * back root.
 */
#include "package/pack_web.h"

#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;

// ---- Pure steps -------------------------------------------------------------------------------

TEST(ForceZemoExtension, ReplacesOrAddsTheExtension) {
  // Only the last extension is replaced, and one that already reads zemo in any letter case is
  // kept. A leading dot does not start an extension, so ".zemo" gains a second one, while "/" and
  // ".." have no file name to extend and stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"out.txt", "out.zemo"},       {"out", "out.zemo"},           {"x.tar.gz", "x.tar.zemo"},
      {"App.ZEMO", "App.ZEMO"},      {"a.Zemo", "a.Zemo"},          {".zemo", ".zemo.zemo"},
      {".hidden.js", ".hidden.zemo"}, {"a.", "a.zemo"},             {"dir/sub.v1/out", "dir/sub.v1/out.zemo"},
      {"/abs/p.zemos", "/abs/p.zemo"}, {"dir/", "dir.zemo"},        {"a.zem", "a.zemo"},
      {"a.\xFF\xFF", "a.zemo"},       {"/", "/"},                    {"..", ".."}};
  for (const auto& [given, forced] : cases) {
    // Comparing the native text checks the exact spelling; comparing paths would work by
    // components and let doubled slashes pass.
    EXPECT_EQ(package::force_zemo_extension(given).native(), forced) << given;
  }
}

TEST(EntryPaths, StripTheSourceAndJoinTextParts) {
  struct Case {
    const char* file;
    const char* source;
    const char* canonical_source;
    const char* name;  // nullptr: prefix not found
    bool hidden;
  };
  // The prefix is matched by whole components, so "distx/a" is not below "dist" although the text
  // begins alike. A leading "./" does not matter, a backslash is an ordinary character of a name,
  // and an invalid byte turns into U+FFFD (EF BF BD). One dotted component anywhere below the
  // source makes the entry hidden, a dot inside a name does not.
  const Case cases[] = {
      {"dist/index.html", "dist", "/abs/dist", "index.html", false},
      {"dist/a/b.js", "dist/", "/abs/dist", "a/b.js", false},
      {"./dist/a/b.js", "dist", "/abs/dist", "a/b.js", false},
      {"dist/.git/config", "dist", "/abs/dist", ".git/config", true},
      {"dist/a/.env", "dist", "/abs/dist", "a/.env", true},
      {"dist/.well-known/x", "dist", "/abs/dist", ".well-known/x", true},
      {"dist/a.b/c", "dist", "/abs/dist", "a.b/c", false},
      {"dist/\xFF.js", "dist", "/abs/dist", "\xEF\xBF\xBD.js", false},
      {"dist/back\\slash", "dist", "/abs/dist", "back\\slash", false},
      {"distx/a", "dist", "/nowhere/dist", nullptr, false},
  };
  for (const auto& c : cases) {
    auto rel = package::relative_entry_path(c.file, c.source, c.canonical_source);
    auto hidden = package::is_hidden_entry(c.file, c.source, c.canonical_source);
    // Both helpers strip the same prefix, so both must refuse with the same message; there is no
    // name or flag left to compare.
    if (c.name == nullptr) {
      ASSERT_FALSE(rel) << c.file;
      EXPECT_EQ(rel.error(), "failed to strip prefix: prefix not found");
      ASSERT_FALSE(hidden);
      EXPECT_EQ(hidden.error(), "failed to strip prefix: prefix not found");
      continue;
    }
    ASSERT_TRUE(rel) << c.file;
    EXPECT_EQ(package::archive_entry_name(*rel), c.name) << c.file;
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, c.hidden) << c.file;
  }
}

TEST(EntryPaths, FallBackToTheCanonicalSource) {
  support::TempTree tree;
  tree.write("real/a/b.txt", "x");
  const auto alias = tree.link("alias", "real");
  const auto canonical = package::canonicalize_or_keep(tree / "real");
  // A path below the real folder, stripped against the link's name: only the canonical forms
  // share the prefix.
  auto rel = package::relative_entry_path(tree / "real/a/b.txt", alias, canonical);
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_EQ(package::archive_entry_name(*rel), "a/b.txt");
}

TEST(SortByPathText, ComparesBytesOfTheWholeText) {
  // The order differs from that of fs::path, which compares component by component and would put
  // "s/a/b.txt" before "s/a.txt". As whole text the two first differ after "s/a", where "." (2E)
  // comes before "/" (2F).
  std::vector<fs::path> files{"s/a_b.txt", "s/b", "s/a/b.txt", "s/a.txt", "s/B", "s/a", "s/\xFF", "s/\xEF\xBF\xBC"};
  package::sort_by_path_text(files);
  std::vector<std::string> got;
  for (const auto& f : files) got.push_back(f.native());
  // "." < "/" < "_"; upper case before lower case; a prefix first; an invalid byte sorts as
  // U+FFFD (EF BF BD), after U+FFFC.
  const std::vector<std::string> expected{"s/B", "s/a", "s/a.txt", "s/a/b.txt", "s/a_b.txt", "s/b", "s/\xEF\xBF\xBC", "s/\xFF"};
  EXPECT_EQ(got, expected);
}

TEST(SortByPathText, KeepsTheOrderOfEqualTexts) {
  // All three names read as U+FFFD once turned into text, so they tie and must stay in the order
  // given. A sort by raw bytes would move the last one to the front, as EF is below FE and FF.
  std::vector<fs::path> files{"s/\xFF", "s/\xFE", "s/\xEF\xBF\xBD"};
  package::sort_by_path_text(files);
  EXPECT_EQ(files[0].native(), "s/\xFF");
  EXPECT_EQ(files[1].native(), "s/\xFE");
  EXPECT_EQ(files[2].native(), "s/\xEF\xBF\xBD");
}

// An empty list gives no matcher at all, whereas an empty pattern is still compiled and counted.
// When a pattern is bad the whole build fails, and the message names "[a", the first bad one in
// the list.
TEST(UnpackMatcher, CompilesEveryPatternOrNone) {
  auto none = package::build_unpack_matcher({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto set = package::build_unpack_matcher({"*.dll", ""});
  ASSERT_TRUE(set && set->has_value());
  EXPECT_EQ((*set)->globs.size(), 2u);
  auto bad = package::build_unpack_matcher({"*.dll", "[a", "{"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid unpack pattern '[a': unclosed character class; missing ']'");
}

// ---- Whole runs -------------------------------------------------------------------------------

struct Entry {
  std::string data;
  bool executable = false;
};

// The files of a plain archive by name, read back with a JSON parser independent of the writer.
std::map<std::string, Entry> read_archive(const std::vector<std::uint8_t>& archive) {
  std::map<std::string, Entry> out;
  // Reads four bytes, least significant first; `at + 3` must lie inside the archive.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(archive[at] | archive[at + 1] << 8 | archive[at + 2] << 16 | archive[at + 3] << 24);
  };
  // The length of the JSON stands at byte 12 and its text starts at 16. File data begins after the
  // text is rounded up to a multiple of 4: a header of 13 bytes takes 16, so data starts at 32.
  const std::size_t j = u32(12);
  const std::size_t data = 16 + (j + 3) / 4 * 4;
  const auto header = nlohmann::json::parse(std::string(archive.begin() + 16, archive.begin() + 16 + static_cast<long>(j)));
  // Folders still to visit, each with its path so far. The pointers lead into `header`, which must
  // stay alive and unchanged during the walk.
  std::vector<std::pair<std::string, const nlohmann::json*>> stack{{"", &header}};
  while (!stack.empty()) {
    // The pair is copied out before pop_back, since a reference to the last element would dangle
    // after it.
    auto [prefix, node] = stack.back();
    stack.pop_back();
    for (const auto& [name, child] : (*node)["files"].items()) {
      const std::string full = prefix.empty() ? name : prefix + "/" + name;
      // A node with "files" is a folder and is only queued, so an empty folder leaves no trace in
      // the result. The visiting order does not matter because the map sorts by name.
      if (child.contains("files")) {
        stack.emplace_back(full, &child);
        continue;
      }
      // The offset is stored as decimal text but the size as a number, and the offset counts from
      // the start of the file data, not of the archive.
      const auto offset = std::stoull(child["offset"].get<std::string>());
      const auto size = child["size"].get<std::size_t>();
      // A missing "executable" key means the file is not flagged.
      out[full] = {std::string(archive.begin() + static_cast<long>(data + offset),
                               archive.begin() + static_cast<long>(data + offset + size)),
                   child.value("executable", false)};
    }
  }
  return out;
}

std::vector<std::uint8_t> read_package(const fs::path& path) {
  const auto text = support::read_text_file(path);
  EXPECT_TRUE(text) << path;
  // Turning each char into an unsigned byte restores values above 127 even where char is signed:
  // -1 becomes 0xFF again.
  const std::vector<std::uint8_t> bytes(text->begin(), text->end());
  auto archive = zemo_scramble::unscramble_archive(bytes);
  EXPECT_TRUE(archive) << archive.error();
  return *archive;
}

package::PackOptions options(bool hidden, bool follow, bool sort, std::vector<std::string> patterns = {}) {
  // The values fill the fields by position, and three of them are booleans side by side, so
  // swapping two would still compile.
  return {hidden, follow, sort, std::move(patterns)};
}

TEST(PackWeb, EmptyFolderGivesTheSmallestPackage) {
  support::TempTree tree;
  tree.mkdir("src");
  // Two steps are tested along the way: the folder "out" does not exist yet and is created, and
  // "pkg.bin" is written as "pkg.zemo".
  auto result = package::pack_web_to_zemo(tree / "src", tree / "out/pkg.bin", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  const auto out = (tree / "out/pkg.zemo").native();
  EXPECT_EQ(result->message, "Packed 0 files into ZEMO: " + out);
  EXPECT_EQ(result->output_file, out);
  EXPECT_EQ(result->packed_count, 0u);
  // The JSON {"files":{}} is 12 bytes and needs no padding, so the plain archive is 16 + 12 = 28
  // bytes; the package form adds the other 45.
  EXPECT_EQ(fs::file_size(out), 73u);
  const auto archive = read_package(out);
  EXPECT_EQ(std::string(archive.begin() + 16, archive.end()), R"({"files":{}})");
}

TEST(PackWeb, FiltersFlagsAndCounts) {
  support::TempTree tree;
  tree.write("src/index.html", "<html>");
  tree.write("src/x.dll", "dll1");
  tree.write("src/bin/y.dll", "dll22");
  tree.write("src/.git/config", "c");
  tree.write("src/a/.env", "e");
  tree.write("src/.well-known/x", "w");
  tree.write("outside.txt", "linked");
  // Relative link targets are resolved from the folder holding the link, here src, so both links
  // lead outside the source.
  tree.link("src/to_file", "../outside.txt");
  tree.mkdir("ext");
  tree.write("ext/e.js", "ext");
  tree.link("src/to_dir", "../ext");

  struct Case {
    const char* label;
    package::PackOptions options;
    std::map<std::string, bool> names;  // name -> executable
  };
  const Case cases[] = {
      {"defaults", options(false, false, false),
       {{"index.html", false}, {"x.dll", false}, {"bin/y.dll", false}}},
      {"hidden", options(true, false, false),
       {{"index.html", false}, {"x.dll", false}, {"bin/y.dll", false}, {".git/config", false}, {"a/.env", false},
        {".well-known/x", false}}},
      {"links", options(false, true, false),
       {{"index.html", false}, {"x.dll", false}, {"bin/y.dll", false}, {"to_file", false}, {"to_dir/e.js", false}}},
      {"any_dll", options(false, false, false, {"*.dll"}),
       {{"index.html", false}, {"x.dll", true}, {"bin/y.dll", true}}},
      {"bin_dll", options(false, false, false, {"bin/*.dll"}),
       {{"index.html", false}, {"x.dll", false}, {"bin/y.dll", true}}},
  };
  for (const auto& c : cases) {
    const auto out = tree / (std::string(c.label) + ".zemo");
    auto result = package::pack_web_to_zemo(tree / "src", out, "token", c.options);
    ASSERT_TRUE(result) << c.label << ": " << result.error();
    const auto entries = read_archive(read_package(out));
    std::map<std::string, bool> names;
    // The totals are counted afresh from the archive, so the result record is checked against what
    // was really written: the defaults give 6 + 4 + 5 = 15 bytes and no flagged file.
    std::uint64_t bytes = 0;
    std::uint64_t flagged = 0;
    for (const auto& [name, entry] : entries) {
      names[name] = entry.executable;
      bytes += entry.data.size();
      flagged += entry.executable ? 1 : 0;
    }
    EXPECT_EQ(names, c.names) << c.label;
    EXPECT_EQ(result->packed_count, c.names.size()) << c.label;
    EXPECT_EQ(result->unpacked_count, flagged) << c.label;
    EXPECT_EQ(result->total_bytes, bytes) << c.label;
    if (c.options.follow_symlinks) {
      // A followed link is stored under its own name with the content of its target.
      EXPECT_EQ(entries.at("to_file").data, "linked");
      EXPECT_EQ(entries.at("to_dir/e.js").data, "ext");
    }
    // A file matched by an unpack pattern is only flagged; its content is still inside the
    // archive.
    EXPECT_EQ(entries.at("bin/y.dll").data, "dll22");
  }
}

TEST(PackWeb, SortedRunPutsDataInPathOrder) {
  support::TempTree tree;
  // Each file holds its place in the sorted order as its one byte, and the files are created in
  // another order than that.
  tree.write("src/a_b.txt", "3");
  tree.write("src/a/b.txt", "2");
  tree.write("src/a.txt", "1");
  tree.write("src/B.txt", "0");
  auto result = package::pack_web_to_zemo(tree / "src", tree / "o.zemo", std::nullopt, options(false, false, true));
  ASSERT_TRUE(result) << result.error();
  const auto archive = read_package(tree / "o.zemo");
  // File data ends the archive with no gaps between files, so its last four bytes are the four
  // contents in the order they were packed.
  EXPECT_EQ(std::string(archive.end() - 4, archive.end()), "0123");
}

TEST(PackWeb, SecondRunSkipsThePackageInsideTheSource) {
  support::TempTree tree;
  tree.write("src/a.txt", "a");
  const auto out = tree / "src/self.zemo";
  ASSERT_TRUE(package::pack_web_to_zemo(tree / "src", out, std::nullopt, std::nullopt));
  // With the extension forced, "src/./self.txt" is the package of the first run under another
  // spelling. It must be recognised as the output and left out, or the count would be 2.
  auto second = package::pack_web_to_zemo(tree / "src", tree / "src/./self.txt", std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->packed_count, 1u);
  const auto entries = read_archive(read_package(out));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains("a.txt"));
}

TEST(PackWeb, NamesThatCollideAsTextFailTheSecondFile) {
  support::TempTree tree;
  tree.write("src/\xFF", "1");
  tree.write("src/\xFE", "2");
  // Both names become U+FFFD in the archive. The message is the same whichever file the folder
  // listing gives first.
  auto result = package::pack_web_to_zemo(tree / "src", tree / "o.zemo", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to write asar entry: duplicate entry: \xEF\xBF\xBD");
  EXPECT_FALSE(fs::exists(tree / "o.zemo"));
}

TEST(PackWeb, FailuresBeforeAnyFileIsRead) {
  support::TempTree tree;
  tree.mkdir("src");
  tree.write("plain", "x");
  struct Case {
    const char* label;
    fs::path source;
    fs::path output;
    package::PackOptions options;
    std::string message;
  };
  // The pattern is refused even though the folder has no file to match it against, so patterns are
  // compiled regardless of the files found.
  const Case cases[] = {
      {"missing_source", tree / "nope", tree / "o.zemo", {}, "source_dir does not exist or is not a directory"},
      {"source_is_a_file", tree / "plain", tree / "o.zemo", {}, "source_dir does not exist or is not a directory"},
      {"output_parent_is_a_file", tree / "src", tree / "plain/sub/o.zemo", {},
       "failed to create output dir: Not a directory"},
      {"invalid_pattern_on_empty_folder", tree / "src", tree / "o.zemo", options(false, false, false, {"[a-"}),
       "invalid unpack pattern '[a-': unclosed character class; missing ']'"},
      {"output_is_a_folder", tree / "src", tree / "src", {}, "failed to write zemo file: Is a directory"},
  };
  // The output "src" is turned into "src.zemo", so this folder is what the last case runs into.
  tree.mkdir("src.zemo");
  for (const auto& c : cases) {
    auto result = package::pack_web_to_zemo(c.source, c.output, std::nullopt, c.options);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.message) << c.label;
  }
  EXPECT_FALSE(fs::exists(tree / "o.zemo"));
}

// Another user's link in a shared folder (sticky, writable by all), leading to a private folder
// of this user's, is not followed to write the package there, whether it is the output's folder
// or one above it; the refusal names the link.
TEST(PackWeb, RefusesAnOutputFolderLinkAnotherUserPlantedInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root";
  support::TempTree tree;
  tree.write("src/index.html", "<html></html>");
  const fs::path shared = tree.mkdir("shared");
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path home = tree.mkdir("private");
  const fs::path planted = tree.link("shared/proj2", home);
  // lchown changes the owner of the link itself and not of the private folder it leads to; a group
  // of -1 leaves the group as it is.
  ASSERT_EQ(::lchown(planted.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  // The first output lies directly in the linked folder, the second in a folder "new" below it
  // that does not exist yet.
  for (const char* output : {"shared/proj2/app.zemo", "shared/proj2/new/app.zemo"}) {
    auto result = package::pack_web_to_zemo(tree / "src", tree / output, std::nullopt, {});
    ASSERT_FALSE(result) << output;
    EXPECT_EQ(result.error(), fmt::format("failed to create output dir: Permission denied: not following the link {}, "
                                          "which another user owns in a sticky folder that all may write to",
                                          planted.native()));
  }
  EXPECT_TRUE(support::names_in(home).empty());
}

TEST(PackWeb, PermissionFailuresAsAnUnprivilegedUser) {
  support::TempTree tree;
  tree.write("locked_file/a.txt", "a");
  tree.write("locked_file/secret.txt", "s");
  fs::permissions(tree / "locked_file/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  tree.write("locked_root/a.txt", "a");
  // Others may enter this folder but not list it, so it still passes as a directory and the
  // failure comes from reading its entries.
  fs::permissions(tree / "locked_root", fs::perms::owner_all | fs::perms::others_exec);
  tree.write("skip_dir/a.txt", "a");
  // A folder the child may write to, and one holding an earlier package it may not replace.
  tree.mkdir("w");
  fs::permissions(tree / "w", fs::perms::all);
  tree.write("ro_out/keep.zemo", "earlier package");
  const auto root = tree.root();

  // The lambda returns its outcomes as one text, a line for each run, and the comparison is made
  // after the call.
  auto out = support::run_unprivileged([&]() {
    auto line = [](const std::expected<package::PackResult, std::string>& r) {
      return (r ? "ok " + std::to_string(r->packed_count) : r.error()) + "\n";
    };
    std::string lines;
    lines += line(package::pack_web_to_zemo(root / "locked_file", root / "w/a", std::nullopt, std::nullopt));
    lines += line(package::pack_web_to_zemo(root / "locked_root", root / "w/b", std::nullopt, std::nullopt));
    lines += line(package::pack_web_to_zemo(root / "skip_dir", root / "ro_out/keep.zemo", std::nullopt, std::nullopt));
    return lines;
  });
  ASSERT_TRUE(out);
  const std::string secret = (root / "locked_file/secret.txt").native();
  // One unreadable file fails the whole run instead of being skipped, although a.txt beside it can
  // be read.
  EXPECT_EQ(*out, "failed to open file \"" + secret + "\": Permission denied\n"
                  "failed to read source_dir: Permission denied\n"
                  "failed to write zemo file: Permission denied: cannot write into the folder " +
                      (root / "ro_out").native() + "\n");
  // A failed write leaves the earlier package, and no temporary file, behind.
  EXPECT_EQ(support::read_text_file(root / "ro_out/keep.zemo"), "earlier package");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "ro_out"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(root / "w"));
}

TEST(PackWeb, SkipsAnUnreadableSubfolder) {
  support::TempTree tree;
  tree.write("src/a.txt", "a");
  tree.write("src/locked/b.txt", "b");
  tree.mkdir("out");
  fs::permissions(tree / "out", fs::perms::all);
  // Others can neither list nor enter this subfolder. Unlike an unreadable source folder or file,
  // it does not fail the run: b.txt is left out and the count is 1.
  fs::permissions(tree / "src/locked", fs::perms::owner_all);
  const auto root = tree.root();
  auto out = support::run_unprivileged([&]() {
    auto r = package::pack_web_to_zemo(root / "src", root / "out/o.zemo", std::nullopt, std::nullopt);
    return r ? r->message : r.error();
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Packed 1 files into ZEMO: " + (root / "out/o.zemo").native());
}

}  // namespace
