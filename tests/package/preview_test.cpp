#include "package/preview.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "package/archive/archive_writer.h"
#include "package/asar_fixture.h"
#include "package/inspect.h"
#include "package/package_file.h"
#include "support/child_process.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo";

// The counts and the root of the archive branch, as one compact JSON text.
std::string tree_answer(std::string_view header_json) {
  auto tree = package::read_entry_tree(fixture::asar_bytes(header_json), "pkg");
  if (!tree) return "error: " + tree.error();
  return fmt::format("{} {} {} {}", tree->file_count, tree->symlink_count, tree->total_bytes,
                     package::tree_node_to_json(tree->root).dump());
}

struct TreeCase {
  std::string name;
  std::string header;
  std::string answer;
};

TEST(EntryTree, PlacesCountsAndOrdersEntries) {
  const std::string f1 = R"({"size":1,"offset":"0"})";
  const std::string f2 = R"({"size":2,"offset":"0"})";
  const std::string f3 = R"({"size":3,"offset":"0"})";
  const std::vector<TreeCase> cases = {
      {"files, a link and an empty folder",
       R"({"files":{"b.txt":{"size":3,"offset":"0"},"a":{"files":{"x.js":{"size":5,"offset":"3"},)"
       R"("link":{"link":"x.js"}}},"e":{"files":{}}}})",
       R"(2 1 8 {"name":"pkg","kind":"directory","size":8,"children":[{"name":"a","kind":"directory","size":5,)"
       R"("children":[{"name":"link","kind":"symlink","size":0,"linkTarget":"x.js"},{"name":"x.js","kind":"file",)"
       R"("size":5}]},{"name":"b.txt","kind":"file","size":3}]})"},
      {"empty archive", R"({"files":{}})", R"(0 0 0 {"name":"pkg","kind":"directory","size":0})"},
      {"top node is a file", R"({"size":5,"offset":"0"})", R"(1 0 5 {"name":"pkg","kind":"directory","size":0})"},
      {"top node is a link", R"({"link":"x"})", R"(0 1 0 {"name":"pkg","kind":"directory","size":0})"},
      {"folders, then links, then files; names by bytes, prefixes first",
       R"({"files":{"abc":)" + f1 + R"(,"a":)" + f1 + R"(,"B":)" + f1 + R"(,"ab":)" + f1 +
           R"(,"y":{"link":"t"},"z":{"files":{"q":)" + f1 + R"(}}}})",
       R"(5 1 5 {"name":"pkg","kind":"directory","size":5,"children":[{"name":"z","kind":"directory","size":1,)"
       R"("children":[{"name":"q","kind":"file","size":1}]},{"name":"y","kind":"symlink","size":0,"linkTarget":"t"},)"
       R"({"name":"B","kind":"file","size":1},{"name":"a","kind":"file","size":1},{"name":"ab","kind":"file","size":1},)"
       R"({"name":"abc","kind":"file","size":1}]})"},
      {"both separators split a name and meet a real folder",
       R"({"files":{"x/y\\z":)" + f2 + R"(,"x":{"files":{"w":)" + f1 + R"(}}}})",
       R"(2 0 3 {"name":"pkg","kind":"directory","size":3,"children":[{"name":"x","kind":"directory","size":3,)"
       R"("children":[{"name":"y","kind":"directory","size":2,"children":[{"name":"z","kind":"file","size":2}]},)"
       R"({"name":"w","kind":"file","size":1}]}]})"},
      {"dot and empty pieces below the top vanish",
       R"({"files":{"d":{"files":{".":{"files":{"f":)" + f1 + R"(}},"./g":)" + f1 + R"(,"":{"files":{"h//":)" + f1 +
           R"(}}}}}})",
       R"(3 0 3 {"name":"pkg","kind":"directory","size":3,"children":[{"name":"d","kind":"directory","size":3,)"
       R"("children":[{"name":"f","kind":"file","size":1},{"name":"g","kind":"file","size":1},)"
       R"({"name":"h","kind":"file","size":1}]}]})"},
      {"a dot that starts the path stays",
       R"({"files":{".":{"files":{"f":)" + f1 + R"(,".":{"files":{"g":)" + f1 + R"(}}}}}})",
       R"(2 0 2 {"name":"pkg","kind":"directory","size":2,"children":[{"name":".","kind":"directory","size":2,)"
       R"("children":[{"name":"f","kind":"file","size":1},{"name":"g","kind":"file","size":1}]}]})"},
      {"a name of separators only counts but has no place", R"({"files":{"/\\":{"size":7,"offset":"0"}}})",
       R"(1 0 7 {"name":"pkg","kind":"directory","size":0})"},
      {"the later of two entries at one node wins", R"({"files":{"a":{"files":{"":)" + f2 + R"(}},"a/":)" + f3 + "}}",
       R"(2 0 5 {"name":"pkg","kind":"directory","size":3,"children":[{"name":"a","kind":"file","size":3}]})"},
      {"a file that also has children is a folder counting both",
       R"({"files":{"a":{"files":{"":)" + f2 + R"(,"b":)" + f3 + "}}}}",
       R"(2 0 5 {"name":"pkg","kind":"directory","size":5,"children":[{"name":"a","kind":"directory","size":5,)"
       R"("children":[{"name":"b","kind":"file","size":3}]}]})"},
      {"a link hides what lies below its name", R"({"files":{"l":{"link":"t"},"l/x":)" + f3 + "}}",
       R"(1 1 3 {"name":"pkg","kind":"directory","size":0,"children":[{"name":"l","kind":"symlink","size":0,)"
       R"("linkTarget":"t"}]})"},
      {"a later file replaces a link", R"({"files":{"a":{"link":"t"},"a\\":)" + f1 + "}}",
       R"(1 1 1 {"name":"pkg","kind":"directory","size":1,"children":[{"name":"a","kind":"file","size":1}]})"},
      {"sizes that overflow the total",
       R"({"files":{"a":{"size":18446744073709551615,"offset":"0"},"b":)" + f1 + "}}",
       "error: 归档文件大小总和超出 18446744073709551615 字节"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_answer(c.header), c.answer) << c.name;
}

TEST(EntryTree, DeepNamesUpToTheLimitAndAMessageBeyond) {
  const auto header = [](std::size_t levels) {
    return R"({"files":{")" + fixture::deep_name(levels) + R"(":{"size":1,"offset":"0"}}})";
  };
  auto deepest = package::read_entry_tree(fixture::asar_bytes(header(package::kMaxTreeDepth)), "pkg");
  ASSERT_TRUE(deepest) << deepest.error();
  const std::string dumped = package::tree_node_to_json(deepest->root).dump();
  std::size_t folders = 0;
  for (auto at = dumped.find(R"("kind":"directory","size":1,)"); at != std::string::npos;
       at = dumped.find(R"("kind":"directory","size":1,)", at + 1)) {
    ++folders;
  }
  EXPECT_EQ(folders, 1024u);  // the root and 1023 folders, then the file at level 1024
  EXPECT_NE(dumped.find(R"({"name":"a","kind":"file","size":1}]})"), std::string::npos);

  for (std::size_t levels : {package::kMaxTreeDepth + 1, std::size_t{1} << 18}) {
    auto refused = package::read_entry_tree(fixture::asar_bytes(header(levels)), "pkg");
    ASSERT_FALSE(refused) << levels;
    EXPECT_EQ(refused.error(), "归档目录层级过深: 超过 1024 层");
  }
}

TEST(EntryTree, ManyEntriesBelowOneLongFolderNameStayCheap) {
  // Paths are never spelled out per entry, so 20,000 files below a 100,000-piece folder name cost
  // no more than the header itself (the folder lies beyond the depth limit only when it is used).
  std::string json = R"({"files":{")" + fixture::deep_name(1000) + R"(":{"files":{)";
  for (int i = 0; i < 20000; ++i) json += fmt::format(R"({}"f{}":{{"size":1,"offset":"0"}})", i ? "," : "", i);
  json += "}}}}";
  auto tree = package::read_entry_tree(fixture::asar_bytes(json), "pkg");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->file_count, 20000u);
  EXPECT_EQ(tree->root.size, 20000u);
}

struct Files : ::testing::Test {
  support::TempTree dir;
  fs::path put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir.root() / name;
    fixture::write_file(path, bytes);
    return path;
  }
  // The failure's text, or "previewed" (the answer's JSON form is the shell's).
  static std::string answer(const fs::path& path) {
    auto result = package::preview_zemo(path.string());
    return result ? std::string("previewed") : result.error();
  }
};

TEST_F(Files, RefusesDamagedSignedPackagesWithoutRetryingThemAsArchives) {
  auto golden = fixture::read_file(kGolden);
  std::vector<std::uint8_t> magic_only = {'Z', 'E', 'M', 'O', 'V', '0', '0', '2'};
  std::vector<std::uint8_t> zero_version = magic_only;
  zero_version.resize(180, 0);
  auto longer = golden;
  longer.push_back(0);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"magic only", magic_only, "解析 ZEMO v2 头部失败: ZEMO v2 文件过短"},
      {"version 0", zero_version, "解析 ZEMO v2 头部失败: 不支持的 ZEMO 版本: 0"},
      {"one byte too many", longer, "提取签名信息失败: ZEMO v2 区域布局、算法或签名无效"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(put("bad.zemo", c.bytes)), c.message) << c.name;
}

TEST_F(Files, RefusesWhatIsNoReadablePackage) {
  const auto plain = fixture::asar_bytes(R"({"files":{}})");
  auto scrambled = zemo_scramble::scramble_archive(plain);
  auto bad_crc = scrambled;
  bad_crc[45] ^= 1;
  auto version_3 = scrambled;
  version_3[8] = 3;
  std::vector<std::uint8_t> short_frame(zemo_scramble::kMagic.begin(), zemo_scramble::kMagic.end());
  short_frame.resize(44, 0);
  fs::create_directory(dir.root() / "folder");
  fs::create_symlink(dir.root() / "missing", dir.root() / "dangling");
  struct Case {
    std::string name;
    fs::path path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a folder", dir.root() / "folder", "路径不是文件"},
      {"nothing there", dir.root() / "missing", "路径不是文件"},
      {"a dangling link", dir.root() / "dangling", "路径不是文件"},
      {"five bytes", put("five", {1, 2, 3, 4, 5}), "读取失败: failed to fill whole buffer"},
      {"damaged scrambled package", put("crc.zemo", bad_crc), "混淆包校验失败"},
      {"scrambled version 3", put("v3.zemo", version_3), "不支持的混淆版本: 3"},
      {"scrambled package too short", put("short.zemo", short_frame), "混淆包过短"},
      {"header word beyond the file", put("long.asar", [] {
         std::vector<std::uint8_t> b;
         for (std::uint32_t w : {4u, 8u, 4u, 0xFFFFFFFFu}) fixture::put_u32(b, w);
         return b;
       }()),
       "读取归档头失败: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.path), c.message) << c.name;
    auto inspected = package::inspect_zemo(c.path.string());
    ASSERT_FALSE(inspected) << c.name;
    EXPECT_EQ(inspected.error(), c.message) << c.name;
  }
}

TEST_F(Files, FollowsALinkToAPackage) {
  const fs::path target = put("real.asar", fixture::asar_bytes(R"({"files":{"f":{"size":0,"offset":"0"}}})"));
  fs::create_symlink(target, dir.root() / "alias.asar");
  auto result = package::preview_zemo((dir.root() / "alias.asar").string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->file_count, 1u);
  EXPECT_EQ(result->root->name, "alias.asar");
}

TEST_F(Files, PreviewsWhatOurPackerWrites) {
  package::ArchiveWriter writer;
  ASSERT_TRUE(package::add_archive_file(writer, "index.html", {'<', 'p', '>'}, false));
  ASSERT_TRUE(package::add_archive_file(writer, "assets/app.js", {'1', '2', '3', '4'}, false));
  ASSERT_TRUE(package::add_archive_file(writer, "assets/app", {'x'}, false));
  ASSERT_TRUE(package::add_archive_file(writer, "bin/tool.dll", std::vector<std::uint8_t>(10, 7), true));
  auto archive = package::finish_archive(writer);
  ASSERT_TRUE(archive) << archive.error();
  auto result = package::preview_zemo(put("ours.zemo", zemo_scramble::scramble_archive(*archive)).string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_obfuscated);
  EXPECT_EQ(result->file_count, 4u);
  EXPECT_EQ(result->total_bytes, 18u);
  EXPECT_EQ(package::tree_node_to_json(*result->root).dump(),
            R"({"name":"ours.zemo","kind":"directory","size":18,"children":[)"
            R"({"name":"assets","kind":"directory","size":5,"children":[{"name":"app","kind":"file","size":1},)"
            R"({"name":"app.js","kind":"file","size":4}]},)"
            R"({"name":"bin","kind":"directory","size":10,"children":[{"name":"tool.dll","kind":"file","size":10}]},)"
            R"({"name":"index.html","kind":"file","size":3}]})");
}

TEST_F(Files, AFileTooLargeToHoldIsAnsweredFromItsHeader) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer's shadow memory exclude each other";
#else
  // 1 GiB of holes, read with the address space limited to 256 MiB: a copy of the file cannot
  // be had, and the process must not end; only the archive header is read, so the answer is the
  // archive's. Run in a child so the limit stays there.
  const fs::path big = dir.root() / "big.asar";
  fixture::write_file(big, fixture::asar_bytes(R"({"files":{}})"));
  fs::resize_file(big, std::uintmax_t{1} << 30);
  support::ChildOptions options;
  options.address_space_limit = std::uint64_t{256} << 20;
  const support::ChildRun run = support::run_in_child(
      [&] {
        std::string text;
        for (const auto& [name, run_one] : std::vector<std::pair<const char*, std::string (*)(const fs::path&)>>{
                 {"preview", [](const fs::path& p) { return answer(p); }},
                 {"inspect", [](const fs::path& p) {
                    auto r = package::inspect_zemo(p.string());
                    return r ? std::string("ok") : r.error();
                  }}}) {
          text += std::string(name) + ": " + run_one(big) + "\n";
        }
        return text;
      },
      options);
  EXPECT_TRUE(run.exited && run.exit_code == 0) << run.signal;
  const std::string& text = run.output;
  EXPECT_EQ(text, "preview: previewed\ninspect: ok\n");
#endif
}

TEST(PackageLabel, LastNameOrPackage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/app.zemo", "app.zemo"}, {"app.zemo", "app.zemo"},   {"dir/app.zemo/", "app.zemo"},
      {"dir/app.zemo/.", "app.zemo"}, {"", "package"},           {"/", "package"},
      {"a/..", "package"},            {".", "package"},          {"a/\xff.zemo", "package"},
      {"./x", "x"},                   {"a//b", "b"},             {"名字.zemo", "名字.zemo"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(package::package_label(path), label) << path;
}

}  // namespace
