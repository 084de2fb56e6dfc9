/*
 * Builds archives in memory and checks them byte for byte, together with the header length that is
 * known before the archive is finished. Files go into an ArchiveWriter through add_archive_file,
 * and finish_archive then joins prefix, JSON, padding and data. A HeaderMeasure fed with names and
 * sizes alone must reach the same length as the writer, so the tests run the two side by side.
 * Refused entries matter as much as accepted ones: after a bad name, a folder too deep or a header
 * too long, the writer must be as it was before the call.
 */
#include "package/archive/archive_writer.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/bytes.h"
#include "crypto/digests.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes well-formed hex only, because the decoded result is dereferenced without a check.
Bytes from_hex(std::string_view hex) { return *crypto::decode_hex(hex); }

struct Added {
  std::string name;
  std::string data;
  bool executable;
};

// One archive, given as its inputs and the four parts expected in the output. P in the prefix is J
// rounded up to a multiple of 4: J = 250 takes 2 bytes of padding, so P = 252 and the words are 4,
// 260, 256 and 250, stored with the low byte first.
struct LayoutCase {
  const char* label;
  std::vector<Added> files;
  const char* prefix_hex;  // the 16 bytes: 4, P + 8, P + 4, J
  std::string json;
  std::size_t padding;
  std::string data;
};

class ArchiveLayout : public testing::TestWithParam<LayoutCase> {};

// The expected bytes are put together from literal parts without the writer's help, so a change in
// member order, number format or escaping shows up as a difference.
TEST_P(ArchiveLayout, IsExactlyPrefixJsonPaddingData) {
  const auto& c = GetParam();
  package::ArchiveWriter writer;
  package::HeaderMeasure measure;
  // The measure receives the size of the data and never the data, so it can match the writer only
  // if the length does not depend on content. That holds because a SHA-256 digest is 64 hex
  // characters for any input.
  for (const auto& f : c.files) {
    auto added = package::add_archive_file(writer, f.name, bytes_of(f.data), f.executable);
    ASSERT_TRUE(added) << added.error();
    package::measure_header_entry(measure, f.name, f.data.size(), f.executable);
  }
  // The header's length is known as the entries are added, and before their bytes are read.
  EXPECT_EQ(writer.header_length, c.json.size());
  EXPECT_EQ(measure.length, c.json.size());
  auto archive = package::finish_archive(writer);
  ASSERT_TRUE(archive) << archive.error();
  Bytes expected = from_hex(c.prefix_hex);
  expected.insert(expected.end(), c.json.begin(), c.json.end());
  expected.insert(expected.end(), c.padding, 0);
  expected.insert(expected.end(), c.data.begin(), c.data.end());
  // Compared as strings for a more readable failure message. Both are built from iterator ranges,
  // so zero bytes do not cut them short.
  EXPECT_EQ(std::string(archive->begin(), archive->end()), std::string(expected.begin(), expected.end()));
}

// SHA-256 of the two bytes "hi", the data of the padding rows.
const std::string kHi = "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4";
// The digest appears twice because a file of one block has the same hash for the block as for the
// whole.
std::string hi_node() {
  return R"({"offset":"0","size":2,"integrity":{"algorithm":"SHA256","hash":")" + kHi +
         R"(","blockSize":4194304,"blocks":[")" + kHi + R"("]}})";
}

// The three padding rows differ only in the length of the name, which moves J through 250, 251 and
// 253 and so asks for 2, 1 and 3 zero bytes. In the nested row the empty d.bin does not advance
// the data position, so d.bin and z both have offset 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveLayout,
    testing::Values(
        // No files: J = P = 12, a 28-byte archive.
        LayoutCase{"empty", {}, "0400000014000000100000000c000000", R"({"files":{}})", 0, ""},
        LayoutCase{"two_bytes_of_padding", {{"a.txt", "hi", false}}, "040000000401000000010000fa000000",
                   R"({"files":{"a.txt":)" + hi_node() + "}}", 2, "hi"},
        LayoutCase{"one_byte_of_padding", {{"ab.txt", "hi", false}}, "040000000401000000010000fb000000",
                   R"({"files":{"ab.txt":)" + hi_node() + "}}", 1, "hi"},
        LayoutCase{"three_bytes_of_padding", {{"abcd.txt", "hi", false}}, "040000000801000004010000fd000000",
                   R"({"files":{"abcd.txt":)" + hi_node() + "}}", 3, "hi"},
        // Folders exist only as containers, names keep the order they were added in, an empty
        // file has no blocks, and "executable" appears only when set, before "integrity".
        LayoutCase{"nested_empty_and_executable",
                   {{"a/b/c.txt", "abc", false}, {"a/d.bin", "", true}, {"z", "xyz", false}},
                   "04000000cc020000c8020000c4020000",
                   R"({"files":{"a":{"files":{"b":{"files":{"c.txt":{"offset":"0","size":3,"integrity":{"algorithm":"SHA256","hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","blockSize":4194304,"blocks":["ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"]}}}},"d.bin":{"offset":"3","size":0,"executable":true,"integrity":{"algorithm":"SHA256","hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","blockSize":4194304,"blocks":[]}}}},"z":{"offset":"3","size":3,"integrity":{"algorithm":"SHA256","hash":"3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282","blockSize":4194304,"blocks":["3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282"]}}}})",
                   0, "abcxyz"},
        // Quotation mark, backslash and control characters escaped; other characters as UTF-8.
        LayoutCase{"escaped_name",
                   {{"q\"\\\x01\n\xC3\xA9.txt", "1", false}},
                   "04000000100100000c01000008010000",
                   R"({"files":{"q\"\\\u0001\n)" "\xC3\xA9" R"(.txt":{"offset":"0","size":1,"integrity":{"algorithm":"SHA256","hash":"6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b","blockSize":4194304,"blocks":["6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b"]}}}})",
                   0, "1"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(FileIntegrity, SplitsIntoFourMebibyteBlocks) {
  struct Case {
    std::size_t size;
    std::size_t blocks;
  };
  // The sizes sit around the block edge: exactly 4194304 bytes are one block with no empty one
  // after it, and one byte more starts a second. No data means no blocks, though the whole-file
  // hash still exists.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4194304, 1}, Case{4194305, 2}, Case{2 * 4194304 + 7, 3}}) {
    Bytes data(c.size);
    // i * 131 alone repeats every 256 bytes, which would make all full blocks equal and hide a
    // block hashed from the wrong place. The i / 4099 term breaks that: the first byte is 0 in
    // block 0 and 255 in block 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 4099);
    const auto integrity = package::file_integrity(data);
    EXPECT_EQ(integrity.hash, crypto::sha256_hex(data)) << c.size;
    // Guards the indexing in the loop below.
    ASSERT_EQ(integrity.blocks.size(), c.blocks) << c.size;
    for (std::size_t b = 0; b < c.blocks; ++b) {
      const std::size_t at = b * 4194304;
      // The last block may be short: with 8388615 bytes, block 2 starts at 8388608 and has 7
      // bytes.
      const std::size_t len = std::min<std::size_t>(4194304, c.size - at);
      EXPECT_EQ(integrity.blocks[b], crypto::sha256_hex({data.data() + at, len})) << c.size << " block " << b;
    }
  }
}

// Offsets and sizes of many digits and files of several blocks: the length known while adding,
// and the one measured from sizes alone, are the header's; an entry that takes it past the limit
// is refused as it is added, and leaves the writer as it was.
TEST(ArchiveWriter, TheHeaderLengthIsKnownAsEntriesAreAdded) {
  struct Entry {
    const char* name;
    std::size_t size;
    bool executable;
  };
  // Order matters, because the limit test below reuses the first three entries and their lengths
  // by index. The list also returns to folder a/b after leaving it and ends with a name whose
  // characters need escaping.
  const Entry entries[] = {{"empty", 0, false},           {"a/one", 1, true},         {"a/b/block", 4194304, false},
                           {"a/b/block-and-1", 4194305, true}, {"c/three-blocks", 2 * 4194304 + 7, false},
                           {"a/b/after", 12345, false},    {"q\"\n\x01", 3, false}};
  package::ArchiveWriter writer;
  package::HeaderMeasure measure;
  std::vector<std::uint64_t> lengths;
  for (const Entry& e : entries) {
    // The fill byte is arbitrary, as only sizes and names affect the length.
    ASSERT_TRUE(package::add_archive_file(writer, e.name, Bytes(e.size, 7), e.executable)) << e.name;
    // The measure returns its running total, compared after every entry so that a mismatch is
    // pinned to the entry that caused it.
    EXPECT_EQ(package::measure_header_entry(measure, e.name, e.size, e.executable), writer.header_length) << e.name;
    lengths.push_back(writer.header_length);
  }
  auto front = package::archive_front(writer);
  ASSERT_TRUE(front) << front.error();
  // Offset 12 holds the fourth prefix word, the JSON length.
  EXPECT_EQ(crypto::get_u32_le(front->data() + 12), writer.header_length);

  package::set_header_length_limit_for_testing(static_cast<std::uint32_t>(lengths[1]));
  package::ArchiveWriter limited;
  // The limit is now exactly the length reached after two entries, so both must still be accepted;
  // a header equal to the limit is allowed.
  ASSERT_TRUE(package::add_archive_file(limited, entries[0].name, {}, false));
  ASSERT_TRUE(package::add_archive_file(limited, entries[1].name, Bytes(1, 7), true));
  auto refused = package::add_archive_file(limited, entries[2].name, Bytes(16, 7), false);
  package::set_header_length_limit_for_testing(0);
  ASSERT_FALSE(refused);
  // The entry's size is 16 here, not 4194304: two digits fewer.
  EXPECT_EQ(refused.error(), fmt::format("归档头过大 ({} 字节, 上限 {} 字节)", lengths[2] - 5, lengths[1]));
  EXPECT_EQ(limited.header_length, lengths[1]);
  EXPECT_EQ(limited.nodes.size(), 4u);  // the root, "empty", "a" and "a/one": no "b"
}

TEST(ArchiveWriter, RefusedNamesLeaveTheArchiveAsItWas) {
  struct Case {
    const char* name;
    const char* message;
  };
  // The first two rows clash with entries already there, the third would need a file to act as a
  // folder, and the others break the form of a name: empty, absolute, ending in a slash, with an
  // empty part, with a dot part, or not valid UTF-8. In the last message the bad byte is replaced
  // by U+FFFD, so the text itself stays valid UTF-8.
  const Case cases[] = {
      {"a.txt", "duplicate entry: a.txt"},
      {"dir", "duplicate entry: dir"},                 // already a folder
      {"a.txt/x", "entry lies below a file: a.txt/x"},  // a part is a file
      {"", "invalid entry name: "},
      {"/abs", "invalid entry name: /abs"},
      {"dir/", "invalid entry name: dir/"},
      {"a//b", "invalid entry name: a//b"},
      {"./a", "invalid entry name: ./a"},
      {"dir/../b", "invalid entry name: dir/../b"},
      {"bad\xFF", "invalid entry name: bad\xEF\xBF\xBD"},
  };
  package::ArchiveWriter reference;
  ASSERT_TRUE(package::add_archive_file(reference, "a.txt", bytes_of("1"), false));
  ASSERT_TRUE(package::add_archive_file(reference, "dir/b.txt", bytes_of("2"), false));
  // The same two files without any refusal, as the archive each case must still produce.
  const auto expected = package::finish_archive(reference);

  for (const auto& c : cases) {
    package::ArchiveWriter writer;
    ASSERT_TRUE(package::add_archive_file(writer, "a.txt", bytes_of("1"), false));
    ASSERT_TRUE(package::add_archive_file(writer, "dir/b.txt", bytes_of("2"), false));
    // The refused entry has its own data and the executable flag, so any part of it left behind
    // would change the JSON, the offsets or the data.
    auto refused = package::add_archive_file(writer, c.name, bytes_of("xyz"), true);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.message);
    EXPECT_EQ(package::finish_archive(writer), expected) << c.name;
  }
}

TEST(ArchiveWriter, LeavesRoomAroundTheArchiveWhenAsked) {
  auto build = [](std::size_t front, std::size_t back) {
    package::ArchiveWriter writer;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // lambda that returns one.
    EXPECT_TRUE(package::add_archive_file(writer, "a/b.txt", bytes_of("data"), false));
    return *package::finish_archive(writer, front, back);
  };
  const auto plain = build(0, 0);
  // The room is zero bytes and the archive between is unchanged. 41 is not a multiple of 4, which
  // shows that padding is counted from the archive's own start and not from the start of the
  // buffer.
  Bytes expected(41, 0);
  expected.insert(expected.end(), plain.begin(), plain.end());
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(build(41, 4), expected);
}

// Folders up to the limit that the readers open are written; deeper ones, however deep, are
// refused with the limit named, and leave the writer as it was.
TEST(ArchiveWriter, DeepFoldersUpToTheLimitAndAMessageBeyond) {
  // The argument counts folders, not name parts: below(2) is "d/d/f".
  const auto below = [](std::size_t folders) {
    std::string name;
    for (std::size_t i = 0; i < folders; ++i) name += "d/";
    return name + "f";
  };
  package::ArchiveWriter writer;
  ASSERT_TRUE(package::add_archive_file(writer, below(package::kMaxFolderDepth), bytes_of("x"), false));
  // Both attempts go to the writer that already holds the deepest allowed file, and they share its
  // first 256 folders. Anything they left behind would show in the checks after the loop.
  for (std::size_t folders : {package::kMaxFolderDepth + 1, std::size_t{20000}}) {
    auto refused = package::add_archive_file(writer, below(folders), bytes_of("y"), false);
    ASSERT_FALSE(refused) << folders;
    EXPECT_EQ(refused.error(), fmt::format("归档目录层级过深: {} 位于 {} 层目录下, 上限 256 层", below(folders), folders));
  }
  auto archive = package::finish_archive(writer);
  ASSERT_TRUE(archive);
  // Data comes last in the archive, so a final x means that no y from a refused entry was kept.
  EXPECT_EQ(archive->back(), 'x');
  // The root, 256 folders and one file: 258 nodes.
  EXPECT_EQ(writer.nodes.size(), package::kMaxFolderDepth + 2);
}

}  // namespace
