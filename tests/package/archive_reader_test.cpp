/*
 * Feeds hand-built archive bytes to the header reader and compares the node tree, or the exact
 * refusal text, that comes back. The bytes are a 16-byte prefix, whose last word gives the JSON
 * length, followed by the JSON. The refusals follow the reader's order of checks: enough bytes,
 * length limit, JSON syntax and nesting, then the shape of the nodes. The remaining tests cover
 * accepted headers: node forms, name order and the deepest tree that the packer writes. Nodes lie
 * in one flat list with the root at index 0, and a directory's children are pairs of name and
 * index into that list.
 */
#include "package/archive/archive_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"

namespace {

using package::AsarNodeKind;
using package::read_asar_header;

// Builds a header whose prefix announces json_length while `extra` bytes really follow, so the two
// can disagree: prefix_only(13, 12) is one byte short. The second and third words are left zero,
// and the reader still gets as far as the JSON with them.
std::vector<std::uint8_t> prefix_only(std::uint32_t json_length, std::size_t extra) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : {4u, 0u, 0u, json_length}) fixture::put_u32(out, w);
  // Spaces are white space to the JSON parser, so a header of nothing else is read to its end and
  // fails there, at a column equal to its length.
  out.resize(out.size() + extra, ' ');
  return out;
}

// The two objects around the arrays count as nesting too, so the total is depth + 2.
std::string nested_arrays(std::size_t depth) { return "{\"files\":{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}}"; }

// Fields own their data because the rows are computed at run time.
struct Refused {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::string message;
};

TEST(ArchiveHeaderReader, RefusesWithExactTexts) {
  // The real limit's fixtures would take half a gigabyte each; its own figure is checked below.
  constexpr std::uint32_t kLimit = std::uint32_t{16} << 20;
  // A named object, so it lives until the end of the test and covers each read in the loop below.
  const fixture::HeaderLimit limit(kLimit);
  // The column tells where the reader gave up. A node that fits no form is reported at its closing
  // brace: for a file without a location, 14 characters precede the node and the node has 10,
  // hence column 24. In the nesting row 14 characters precede the first bracket, so column 530 is
  // the 516th bracket; with the two objects that is level 518, one past the limit of 517.
  const std::vector<Refused> cases = {
      {"empty input", {}, "读取失败: failed to fill whole buffer"},
      {"five bytes", {'a', 'b', 'c', 'd', 'e'}, "读取失败: failed to fill whole buffer"},
      {"fifteen bytes", std::vector<std::uint8_t>(15, 0), "读取失败: failed to fill whole buffer"},
      {"length beyond the bytes", prefix_only(13, 12), "读取归档头失败: failed to fill whole buffer"},
      {"length word all ones", prefix_only(0xFFFFFFFFu, 64), "读取归档头失败: failed to fill whole buffer"},
      // A header past the limit is refused unread; one that would also end past the bytes is short.
      {"length past the limit", prefix_only(kLimit + 1, kLimit + 1),
       "读取归档头失败: 归档头过大 (16777217 字节, 上限 16 MiB)"},
      {"length past the limit and the bytes", prefix_only(kLimit + 1, kLimit),
       "读取归档头失败: failed to fill whole buffer"},
      {"length at the limit", prefix_only(kLimit, kLimit),
       "不是有效的 zemo/asar 归档: EOF while parsing a value at line 1 column 16777216"},
      {"zero length", prefix_only(0, 0), "不是有效的 zemo/asar 归档: EOF while parsing a value at line 1 column 0"},
      {"not json", fixture::asar_bytes("<files>"), "不是有效的 zemo/asar 归档: expected value at line 1 column 1"},
      {"a bare word", fixture::asar_bytes("files"), "不是有效的 zemo/asar 归档: expected ident at line 1 column 2"},
      {"trailing text", fixture::asar_bytes("{\"files\":{}} x"),
       "不是有效的 zemo/asar 归档: trailing characters at line 1 column 14"},
      {"a number on top", fixture::asar_bytes("5"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 1"},
      {"files not an object", fixture::asar_bytes("{\"files\":[]}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 12"},
      {"file without a location", fixture::asar_bytes("{\"files\":{\"a\":{\"size\":1}}}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 24"},
      {"negative size", fixture::asar_bytes("{\"files\":{\"a\":{\"size\":-1,\"offset\":\"0\"}}}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 38"},
      {"offset as a number", fixture::asar_bytes("{\"files\":{\"a\":{\"size\":1,\"offset\":0}}}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 35"},
      {"link not a string", fixture::asar_bytes("{\"files\":{\"a\":{\"link\":5}}}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 24"},
      {"repeated size", fixture::asar_bytes("{\"files\":{\"a\":{\"size\":1,\"size\":2,\"offset\":\"0\"}}}"),
       "不是有效的 zemo/asar 归档: expected a file, directory or link node at line 1 column 46"},
      {"nested one level past the header's limit", fixture::asar_bytes(nested_arrays(package::kMaxHeaderNesting - 1)),
       "不是有效的 zemo/asar 归档: recursion limit exceeded at line 1 column 530"},
  };
  for (const auto& c : cases) {
    auto header = read_asar_header(c.bytes);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error(), c.message) << c.name;
  }
}

// The real limit, on the prefix alone: a length word up to it is read, one past it is refused.
TEST(ArchiveHeaderReader, TheLengthLimitIsTheOneThePackerWritesWithin) {
  struct Case {
    std::uint32_t length;
    std::string answer;
  };
  // 512 MiB is 536870912 bytes, so the refused length is the first one above it.
  const Case cases[] = {
      {package::kMaxHeaderLength, "ok"},
      {package::kMaxHeaderLength + 1, "读取归档头失败: 归档头过大 (536870913 字节, 上限 512 MiB)"},
  };
  for (const auto& c : cases) {
    const auto prefix = prefix_only(c.length, 0);
    // The second argument is the size the whole archive would have, so no header of that length
    // has to be allocated. It is large enough for the announced length, which leaves the limit as
    // the one possible reason to refuse. The sum is made in 64 bits so that no length word can
    // wrap it.
    auto checked = package::check_asar_header_length(prefix, 16 + std::uint64_t{c.length});
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.answer) << c.length;
  }
}

TEST(ArchiveHeaderReader, ReadsEveryNodeFormOfRealArchives) {
  // File nodes as the packer writes them, as `asar pack --unpack` writes them (no offset), with
  // executable and integrity data, plus links, unknown members and white space around the value.
  const std::string json =
      " {\"files\":{"
      "\"z\":{\"offset\":\"10\",\"size\":3,\"executable\":true,\"integrity\":{\"algorithm\":\"SHA256\"}},"
      "\"b\":{\"size\":7,\"unpacked\":true},"
      "\"a\":{\"files\":{},\"unpacked\":true},"
      "\"l\":{\"link\":\"b\"},"
      "\"u\":{\"size\":0,\"offset\":\"0\",\"executable\":null,\"future\":[1,2]}"
      "}}\n";
  // The leading space and the final newline belong to the announced JSON length and must be
  // accepted as part of it.
  auto header = read_asar_header(fixture::asar_bytes(json));
  ASSERT_TRUE(header) << header.error();
  const auto& top = header->nodes[0];
  ASSERT_EQ(top.kind, AsarNodeKind::Directory);
  std::vector<std::string> names;
  for (const auto& [name, index] : top.children) names.push_back(name);
  // Children come sorted by name, not in the order of the text, which was z, b, a, l, u. The
  // positions used below follow the sorted order, so children[4] is z with its size of 3.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "l", "u", "z"}));
  const auto& nodes = header->nodes;
  EXPECT_EQ(nodes[top.children[0].second].kind, AsarNodeKind::Directory);
  // This node has no offset; its "unpacked" member lets it count as a file all the same.
  EXPECT_EQ(nodes[top.children[1].second].kind, AsarNodeKind::File);
  EXPECT_EQ(nodes[top.children[1].second].size, 7u);
  EXPECT_EQ(nodes[top.children[2].second].kind, AsarNodeKind::Link);
  EXPECT_EQ(nodes[top.children[2].second].link_target, "b");
  EXPECT_EQ(nodes[top.children[4].second].size, 3u);
}

TEST(ArchiveHeaderReader, TriesFileThenDirectoryThenLink) {
  struct Case {
    std::string node;
    AsarNodeKind kind;
  };
  // Each row lacks what the earlier form needs. The first satisfies all three forms and becomes a
  // file. The second has a size but neither an offset nor "unpacked", so it falls to the directory
  // form. The third has "files" that is not an object, which leaves the link.
  const std::vector<Case> cases = {
      {R"({"size":5,"offset":"0","files":{},"link":"x"})", AsarNodeKind::File},
      {R"({"size":5,"files":{},"link":"x"})", AsarNodeKind::Directory},
      {R"({"files":5,"link":"x"})", AsarNodeKind::Link},
  };
  for (const auto& c : cases) {
    // The node is the whole header here, so the root itself may be a file or a link and is found
    // at index 0.
    auto header = read_asar_header(fixture::asar_bytes(c.node));
    ASSERT_TRUE(header) << c.node << ": " << header.error();
    EXPECT_EQ(header->nodes[0].kind, c.kind) << c.node;
  }
}

TEST(ArchiveHeaderReader, NamesInByteOrderAndARepeatedNameKeepsTheLast) {
  const std::string json =
      R"({"files":{"ab":{"size":1,"offset":"0"},"B":{"size":2,"offset":"0"},"a":{"size":3,"offset":"0"},)"
      R"("ab":{"size":4,"offset":"0"},"é":{"size":5,"offset":"0"},"abc":{"size":6,"offset":"0"}}})";
  auto header = read_asar_header(fixture::asar_bytes(json));
  ASSERT_TRUE(header) << header.error();
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& [name, index] : header->nodes[0].children) seen.emplace_back(name, header->nodes[index].size);
  // Byte order puts upper case before lower case, B being 0x42 and a 0x61, and puts é last because
  // its UTF-8 form starts with 0xC3. The name ab appears twice, with sizes 1 and 4, and the later
  // one stands.
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"B", 2}, {"a", 3}, {"ab", 4}, {"abc", 6}, {"é", 5}};
  EXPECT_EQ(seen, expected);
}

TEST(ArchiveHeaderReader, ReadsTheDeepestFoldersThePackerWrites) {
  // A file node as the packer writes it, below kMaxFolderDepth folders: the deepest JSON nesting
  // the packer gives (a tree of 62 folders used to pass the JSON reader's own limit of 127).
  const std::string digest(64, 'a');
  const std::string file = R"({"offset":"0","size":1,"integrity":{"algorithm":"SHA256","hash":")" + digest +
                           R"(","blockSize":4194304,"blocks":[")" + digest + R"("]}})";
  // The loops run folders + 1 times because the root needs a "files" object as well. below(1)
  // gives the root, one folder d and a file that is also named d.
  const auto below = [&](std::size_t folders) {
    std::string json;
    for (std::size_t i = 0; i <= folders; ++i) json += R"({"files":{"d":)";
    json += file;
    for (std::size_t i = 0; i <= folders; ++i) json += "}}";
    return json;
  };
  // Nesting at the limit: 257 levels of two objects each make 514, and the file node, its
  // integrity object and the blocks array add three, giving 517.
  auto header = read_asar_header(fixture::asar_bytes(below(package::kMaxFolderDepth)));
  ASSERT_TRUE(header) << header.error();
  // The root, 256 folders and the file make 258 nodes.
  EXPECT_EQ(header->nodes.size(), package::kMaxFolderDepth + 2);
  EXPECT_EQ(header->nodes.back().kind, AsarNodeKind::File);

  // One more folder adds two levels of nesting, so this header reaches 519.
  auto refused = read_asar_header(fixture::asar_bytes(below(package::kMaxFolderDepth + 1)));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("recursion limit exceeded"), std::string::npos) << refused.error();
}

}  // namespace
