// Packing without holding the archive against the plain way of building it in memory: the same
// package bytes for a table of trees, and a clear failure, with no package left, for a file that
// changes between the reading passes.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/archive/archive_writer.h"
#include "package/archive_stream.h"
#include "package/pack_web.h"
#include "platform/file_read.h"
#include "support/temp_tree.h"
#include "text/path_text.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string content(std::size_t size, unsigned salt) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + salt * 7 + (i >> 12)) & 0xff);
  return s;
}

// The reference: every file read whole into an in-memory archive, finished and scrambled as one
// buffer.
Bytes reference_package(const fs::path& source, const package::PackOptions& options) {
  const auto canonical = fs::canonical(source);
  auto files = package::collect_pack_files(source, canonical, fs::path("/nonexistent/out.zemo"), options);
  EXPECT_TRUE(files);
  auto matcher = package::build_unpack_matcher(options.unpack_patterns);
  EXPECT_TRUE(matcher);
  package::ArchiveWriter writer;
  for (const auto& file : *files) {
    auto relative = package::relative_entry_path(file, source, canonical);
    EXPECT_TRUE(relative);
    const std::string name = package::archive_entry_name(*relative);
    auto bytes = platform::read_regular_file(file);
    EXPECT_TRUE(bytes);
    const bool executable = *matcher && package::glob_set_matches(**matcher, name);
    EXPECT_TRUE(package::add_archive_file(writer, name, std::move(*bytes), executable));
  }
  auto archive = package::finish_archive(writer);
  EXPECT_TRUE(archive);
  return zemo_scramble::scramble_archive(*archive);
}

struct Tree {
  const char* name;
  std::vector<std::pair<std::string, std::size_t>> files;
  std::vector<std::string> unpack;
};

TEST(PackStream, PackagesAreTheBytesOfTheInMemoryReference) {
  std::vector<std::pair<std::string, std::size_t>> many;
  for (int i = 0; i < 300; ++i) many.emplace_back("d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".js", 1 + i * 37 % 5000);
  const std::vector<Tree> trees{
      {"empty tree", {}, {}},
      {"one empty file", {{"empty.txt", 0}}, {}},
      {"one-block files", {{"a.txt", 1}, {"b/c.bin", 100 * 1024}}, {}},
      {"exactly one block", {{"block.bin", 4 * kMiB}}, {}},
      {"one block and a byte", {{"over.bin", 4 * kMiB + 1}}, {}},
      {"multi-block file", {{"media/big.bin", 9 * kMiB + 3}, {"index.html", 20}}, {}},
      {"many small files", many, {}},
      {"unpacked entries", {{"app.node", 3000}, {"lib/x.node", 10}, {"lib/x.js", 7}}, {"*.node", "lib/**"}},
  };
  for (const auto& t : trees) {
    SCOPED_TRACE(t.name);
    support::TempTree tree;
    tree.mkdir("src");
    unsigned salt = 0;
    for (const auto& [name, size] : t.files) tree.write("src/" + name, content(size, ++salt));
    package::PackOptions options;
    options.unpack_patterns = t.unpack;
    const fs::path output = tree / "out/app.zemo";
    auto packed = package::pack_web_to_zemo(tree / "src", output, std::nullopt, options);
    ASSERT_TRUE(packed) << packed.error();
    auto bytes = platform::read_regular_file(output);
    ASSERT_TRUE(bytes);
    const Bytes expected = reference_package(tree / "src", options);
    EXPECT_EQ(bytes->size(), expected.size());
    EXPECT_TRUE(*bytes == expected);
    EXPECT_EQ(packed->packed_count, t.files.size());
  }
}

// The planned archive delivers the same bytes whatever the size of the pieces asked for.
TEST(PackStream, ArchiveBytesDoNotDependOnThePieceSize) {
  support::TempTree tree;
  tree.write("src/a.bin", content(3 * kMiB + 5, 1));
  tree.write("src/b.txt", content(17, 2));
  tree.write("src/c/d.txt", "");
  const fs::path source = tree / "src";
  const auto canonical = fs::canonical(source);
  auto files = package::collect_pack_files(source, canonical, fs::path("/nonexistent/out.zemo"), {});
  ASSERT_TRUE(files);
  auto plan = package::plan_archive(*files, source, canonical, std::nullopt, {}, 3);
  ASSERT_TRUE(plan) << plan.error();
  std::vector<Bytes> results;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, kMiB + 3, 8 * kMiB}) {
    package::ArchiveBytes bytes(*plan, {});
    Bytes all;
    Bytes buffer(piece);
    for (;;) {
      auto got = bytes(buffer);
      ASSERT_TRUE(got) << got.error();
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
      if (*got < piece) break;
    }
    EXPECT_EQ(all.size(), plan->length()) << piece;
    results.push_back(std::move(all));
  }
  for (const auto& r : results) EXPECT_TRUE(r == results.front());
}

// Overwrites `count` bytes of `path` in place at `offset`, its size kept.
void overwrite(const fs::path& path, std::uint64_t offset, std::size_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  for (char& c : bytes) c = static_cast<char>(~c);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(count));
}

// A change of size, and a change of content that keeps the size (a build tool still writing in
// place), in a short archive (checked on the packing thread) and in long ones (checked on a
// thread of its own), at the first and the last byte and in a block past the first.
TEST(PackStream, AFileThatChangesBetweenThePassesFailsAndLeavesNoPackage) {
  struct Case {
    const char* name;
    std::size_t size;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases{
      {"shrinks", 4000, [](const fs::path& f) { fs::resize_file(f, 1000); }},
      {"grows", 4000, [](const fs::path& f) { fs::resize_file(f, 5000); }},
      {"emptied", 4000, [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"short archive: first byte", 4000, [](const fs::path& f) { overwrite(f, 0, 1); }},
      {"short archive: last byte", 4000, [](const fs::path& f) { overwrite(f, 3999, 1); }},
      {"long archive: eight bytes in the middle", 6 * kMiB, [](const fs::path& f) { overwrite(f, 3 * kMiB + 11, 8); }},
      {"long archive: last byte of the third block", 9 * kMiB + 3, [](const fs::path& f) { overwrite(f, 9 * kMiB + 2, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempTree tree;
    tree.write("src/index.html", "<p>");
    const fs::path changing = tree.write("src/js/app.js", content(c.size, 1));
    tree.write("src/js/later.js", content(3000, 2));
    tree.mkdir("out");
    const fs::path output = tree.write("out/app.zemo", "earlier");
    package::set_between_passes_hook_for_testing([&] { c.change(changing); });
    auto packed = package::pack_web_to_zemo(tree / "src", output, std::nullopt, std::nullopt);
    package::set_between_passes_hook_for_testing({});
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), "failed to read file " + text::quoted_path(changing) + ": the file changed while it was packed");
    EXPECT_EQ(support::read_text_file(output), "earlier");
    EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.zemo"});
  }
}

// Of several changed files, the first in archive order is named, wherever the check finds it.
TEST(PackStream, TheFirstChangedFileInArchiveOrderIsNamed) {
  support::TempTree tree;
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) files.push_back(tree.write("src/f" + std::to_string(i) + ".bin", content(kMiB + 7, i)));
  package::set_between_passes_hook_for_testing([&] {
    overwrite(files[5], 10, 1);
    overwrite(files[2], kMiB, 1);
    overwrite(files[4], 0, 1);
  });
  package::PackOptions options;
  options.sort_by_path = true;
  auto packed = package::pack_web_to_zemo(tree / "src", tree / "out/app.zemo", std::nullopt, options);
  package::set_between_passes_hook_for_testing({});
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error(), "failed to read file " + text::quoted_path(files[2]) + ": the file changed while it was packed");
  EXPECT_FALSE(fs::exists(tree / "out/app.zemo"));
}

}  // namespace
