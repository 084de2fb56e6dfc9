#include "package/inspect.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"
#include "package/archive/entry_tree.h"
#include "platform/file_read.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;

TEST(Inspect, HasNoBranchForSignedPackages) {
  const fs::path golden = fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo";
  auto result = package::inspect_zemo(golden.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "不是有效的 zemo/asar 归档: expected value at line 1 column 1");
}

// The answer as one text: the tree's JSON with its counts, or the message.
template <typename Tree>
std::string tree_text(const Tree& tree) {
  if (!tree) return tree.error();
  return std::to_string(tree->file_count) + " " + std::to_string(tree->symlink_count) + " " +
         std::to_string(tree->total_bytes) + " " + package::tree_node_to_json(tree->root).dump();
}

// The reader that streams a package past its first piece answers exactly as the reader of the
// whole file, for every kind of package and damage, whatever the piece size: archives whose
// lengths end at every position of an 8-byte group and of a 32-byte chunk, across piece edges.
TEST(Inspect, ReadingPieceByPieceAnswersAsReadingTheWholeFile) {
  support::TempTree dir;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> packages;
  const std::string header = R"({"files":{"a":{"size":2,"offset":"0"},"d":{"files":{"b":{"size":300,"offset":"2"}}}}})";
  for (std::size_t data : {0, 1, 7, 8, 31, 32, 33, 250, 301, 1000}) {
    const auto archive = fixture::asar_bytes(header, std::string(data, 'x'));
    packages.push_back({"scrambled, " + std::to_string(data) + " data bytes", zemo_scramble::scramble_archive(archive)});
    packages.push_back({"plain, " + std::to_string(data) + " data bytes", archive});
  }
  const auto archive = fixture::asar_bytes(header, std::string(700, 'y'));
  const auto good = zemo_scramble::scramble_archive(archive);
  auto damaged = [&](const char* name, std::size_t at, std::uint8_t flip) {
    auto bytes = good;
    bytes[at] ^= flip;
    packages.push_back({name, bytes});
  };
  damaged("a body byte near the front", zemo_scramble::kBodyAt + 3, 0x40);
  damaged("a body byte near the end", good.size() - 9, 0x01);
  damaged("the stored CRC", good.size() - 1, 0x80);
  damaged("the stored digest", zemo_scramble::kDigestAt + 5, 0x02);
  damaged("the version", zemo_scramble::kVersionAt, 0x01);
  // Checks that pass on a header that does not: its length past the archive, or no JSON.
  auto header_length = [](std::vector<std::uint8_t> bytes, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return bytes;
  };
  packages.push_back({"scrambled, header past the end", zemo_scramble::scramble_archive(header_length(archive, 5000))});
  packages.push_back({"scrambled, header of the whole archive", zemo_scramble::scramble_archive(header_length(archive, static_cast<std::uint32_t>(archive.size() - 16)))});
  packages.push_back({"scrambled, header past 4 GiB", zemo_scramble::scramble_archive(header_length(archive, 0xFFFFFFFF))});
  packages.push_back({"plain, header past the end", header_length(archive, 5000)});
  packages.push_back({"plain, header past 4 GiB", header_length(archive, 0xFFFFFFFF)});
  packages.push_back({"scrambled, no JSON", zemo_scramble::scramble_archive(fixture::asar_bytes("{\"files\":", std::string(400, 'z')))});
  packages.push_back({"plain, no JSON", fixture::asar_bytes("[1,", std::string(400, 'z'))});
  packages.push_back({"scrambled, a short archive", zemo_scramble::scramble_archive(std::vector<std::uint8_t>(10, 1))});
  packages.push_back({"magic only", {'Z', 'M', 'O', 'B', 'I', 'N', '0', '2'}});
  packages.push_back({"empty", {}});

  const fs::path path = dir.root() / "p.zemo";
  for (const auto& [name, bytes] : packages) {
    fixture::write_file(path, bytes);
    const std::string whole = tree_text(package::read_entry_tree(std::span<const std::uint8_t>(bytes), "p"));
    // Preview hands over the bytes it read to tell a signed package; inspection none.
    for (const auto& [piece, handed] : {std::pair<std::size_t, std::size_t>{64, 0}, {96, 180}, {200, 0}, {4096, 180}}) {
      auto reader = platform::FileReader::open(path);
      ASSERT_TRUE(reader) << reader.error().text;
      std::vector<std::uint8_t> front(std::min(bytes.size(), handed));
      ASSERT_EQ(reader->read_full(front).value(), front.size());
      EXPECT_EQ(tree_text(package::read_entry_tree(*reader, std::move(front), "p", piece)), whole) << name << ", pieces of " << piece;
    }
  }

  // Long packages, whose digest is taken on a thread of its own while the pieces are read.
  const auto long_archive = fixture::asar_bytes(header, std::string((std::size_t{9} << 20) + 5, 'w'));
  const auto long_good = zemo_scramble::scramble_archive(long_archive);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> long_packages{{"long", long_good}};
  for (const auto& [name, at] : {std::pair<const char*, std::size_t>{"long, a body byte near the end", long_good.size() - 9},
                                 {"long, the stored digest", zemo_scramble::kDigestAt + 5}}) {
    long_packages.push_back({name, long_good});
    long_packages.back().second[at] ^= 0x01;
  }
  for (const auto& [name, bytes] : long_packages) {
    fixture::write_file(path, bytes);
    const std::string whole = tree_text(package::read_entry_tree(std::span<const std::uint8_t>(bytes), "p"));
    for (const std::size_t piece : {std::size_t{4096}, package::kPackagePiece}) {
      auto reader = platform::FileReader::open(path);
      ASSERT_TRUE(reader) << reader.error().text;
      EXPECT_EQ(tree_text(package::read_entry_tree(*reader, {}, "p", piece)), whole) << name << ", pieces of " << piece;
    }
  }
}

}  // namespace
