// The archive header's limits hold on both sides: what the packer writes, preview and inspection
// open, and the packer refuses, before writing anything, what they would not.
#include "package/archive/archive_limits.h"

#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/bytes.h"
#include "package/asar_fixture.h"
#include "package/inspect.h"
#include "package/pack_web.h"
#include "package/preview.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// "d/d/.../d/f" below `folders` folders.
std::string deep_entry(std::size_t folders) {
  std::string name;
  for (std::size_t i = 0; i < folders; ++i) name += "d/";
  return name + "f";
}

// What preview and inspection say of a package: the file count and the depth of the tree's
// deepest file (the root's children are at level 1), or the message; both must agree.
std::string opened(const fs::path& package) {
  auto preview = package::preview_zemo(package.string());
  auto inspect = package::inspect_zemo(package.string());
  if (!preview) return "preview: " + preview.error();
  if (!inspect) return "inspect: " + inspect.error();
  std::size_t depth = 0;
  for (const package::TreeNode* node = &*preview->root; !node->children.empty(); node = &node->children.front()) ++depth;
  const std::string seen = fmt::format("{} files, {} deep", preview->file_count, depth);
  if (inspect->file_count != preview->file_count) return seen + ", inspection differs";
  return seen;
}

// The packed header's length J, read from the plain archive the same files give.
std::uint32_t header_length_of(const fs::path& source) {
  auto files = package::collect_pack_files(source, package::canonicalize_or_keep(source), {}, {});
  auto archive = package::build_archive(*files, source, package::canonicalize_or_keep(source), std::nullopt);
  return archive ? crypto::get_u32_le(archive->bytes.data() + 12) : 0;
}

TEST(ArchiveLimits, WhatThePackerWritesTheReadersOpen) {
  struct Case {
    const char* name;
    std::function<void(const support::TempTree&)> make;
    std::string answer;
    std::uintmax_t package_above = 0;  // bytes the package must exceed
  };
  const Case cases[] = {
      // 62 folders used to pass the JSON reader's nesting limit of 127.
      {"62 folders deep", [](const support::TempTree& t) { t.write("src/" + deep_entry(62), "x"); }, "1 files, 63 deep"},
      {"at the folder limit",
       [](const support::TempTree& t) { t.write("src/" + deep_entry(package::kMaxFolderDepth), "x"); },
       fmt::format("1 files, {} deep", package::kMaxFolderDepth + 1)},
      // Some 258 header bytes each: a header past the 16 MiB that preview used to refuse (the
      // package holds little else than its header and the 70,000 bytes of data).
      {"70,000 files in one folder",
       [](const support::TempTree& t) {
         t.mkdir("src");
         for (int i = 0; i < 70000; ++i) fixture::write_file(t / fmt::format("src/f{:05}", i), {'x'});
       },
       "70000 files, 1 deep", (std::uintmax_t{16} << 20) + 70000 + 100},
  };
  for (const auto& c : cases) {
    support::TempTree tree;
    c.make(tree);
    auto packed = package::pack_web_to_zemo(tree / "src", tree / "out.zemo", std::nullopt, std::nullopt);
    ASSERT_TRUE(packed) << c.name << ": " << packed.error();
    EXPECT_EQ(opened(tree / "out.zemo"), c.answer) << c.name;
    EXPECT_GT(fs::file_size(tree / "out.zemo"), c.package_above) << c.name;
  }
}

TEST(ArchiveLimits, ThePackerRefusesPastTheLimitsAndWritesNothing) {
  support::TempTree tree;
  for (int i = 0; i < 5; ++i) tree.write(fmt::format("wide/f{}", i), "x");
  tree.write("deep/" + deep_entry(package::kMaxFolderDepth + 1), "x");
  const std::uint32_t wide = header_length_of(tree / "wide");
  ASSERT_GT(wide, 0u);
  struct Case {
    const char* name;
    const char* source;
    std::uint32_t limit;  // 0: the real one
    std::string answer;
  };
  const Case cases[] = {
      {"one folder past the folder limit", "deep", 0,
       fmt::format("failed to write asar entry: 归档目录层级过深: {} 位于 257 层目录下, 上限 256 层",
                   deep_entry(package::kMaxFolderDepth + 1))},
      // Refused at the entry that takes it past, the last one here.
      {"a header one byte past the length limit", "wide", wide - 1,
       fmt::format("failed to write asar entry: 归档头过大 ({} 字节, 上限 {} 字节)", wide, wide - 1)},
      {"a header at the length limit", "wide", wide, "5 files, 1 deep"},
  };
  for (const auto& c : cases) {
    const fixture::HeaderLimit limit(c.limit);
    const fs::path out = tree / fmt::format("{}.zemo", c.source);
    auto packed = package::pack_web_to_zemo(tree / c.source, out, std::nullopt, std::nullopt);
    EXPECT_EQ(packed ? opened(out) : packed.error(), c.answer) << c.name;
    EXPECT_EQ(fs::exists(out), packed.has_value()) << c.name;
    fs::remove(out);
  }
}

// A header past its limit is refused at the entry that takes it past, before the files after
// that entry are read: here the fourth of five cannot be opened, and the second passes the limit.
TEST(ArchiveLimits, ThePackerRefusesBeforeReadingPastTheLimit) {
  support::TempTree tree;
  for (int i = 0; i < 5; ++i) tree.write(fmt::format("src/f{}", i), "x");
  tree.write("first/f0", "x");
  tree.write("two/f0", "x");
  tree.write("two/f1", "x");
  const std::uint32_t one = header_length_of(tree / "first");
  const std::uint32_t two = header_length_of(tree / "two");
  fs::permissions(tree / "src/f3", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(tree.mkdir("out"), fs::perms::all);
  package::PackOptions sorted;
  sorted.sort_by_path = true;
  const auto root = tree.root();
  const auto pack = [&](std::uint32_t limit) {
    return support::run_unprivileged([&]() {
      const fixture::HeaderLimit held(limit);
      auto packed = package::pack_web_to_zemo(root / "src", root / "out/out.zemo", std::nullopt, sorted);
      return packed ? std::string("packed") : packed.error();
    }).value_or("the child did not run");
  };
  EXPECT_EQ(pack(one), fmt::format("failed to write asar entry: 归档头过大 ({} 字节, 上限 {} 字节)", two, one));
  // Within the limit, the fourth file is read and fails as it does in every pack.
  EXPECT_EQ(pack(0), fmt::format("failed to open file \"{}\": Permission denied", (root / "src/f3").native()));
  EXPECT_FALSE(fs::exists(root / "out/out.zemo"));
}

}  // namespace
