// Preview and inspection of archives made by the reference archiver (`asar pack`, npm
// @electron/asar 3.4.1, installed in tests/node by scripts/bootstrap).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"
#include "package/inspect.h"
#include "package/preview.h"
#include "support/node_tools.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using support::asar_tool;

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  fixture::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Each test starts from a new temporary folder holding the same small site: six files of 9 + 1 + 2
// + 3 + 14 + 10 = 39 bytes, one symlink and a pair of empty folders. The expected tree and counts
// below are tied to these sizes, so a change to a file here has to be carried over there.
struct AsarPack : ::testing::Test {
  support::TempTree dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path source = dir.root() / "web";

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
    // once with its remedy and not as a string of failed packs.
    ASSERT_TRUE(fs::exists(asar_tool())) << asar_tool() << " is missing: run scripts/bootstrap test";
    write_text(source / "index.html", "<p>hi</p>");      // 9 bytes
    write_text(source / "a", "1");                       // names that are prefixes of each other
    write_text(source / "a.txt", "22");
    write_text(source / "ab", "333");
    write_text(source / "js/app.js", "console.log(1)");  // 14 bytes
    write_text(source / "lib/native.bin", "0123456789"); // 10 bytes, unpacked below
    fs::create_directories(source / "empty/inner");
    // The target is written relative to js, where the link lies. The archiver stores it relative
    // to the archive root, which is why the expected tree says "index.html" without the "../".
    fs::create_symlink("../index.html", source / "js/index-link");
  }

  // The command goes through the shell with the options as given, so a pattern in them needs its
  // own quotes, as in '*.bin', or the shell could expand it first. The paths are not quoted either
  // and must hold no spaces. A failed run is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  fs::path pack(const std::string& name, const std::string& options) {
    const fs::path out = dir.root() / name;
    const std::string command =
        asar_tool().string() + " pack " + source.string() + " " + out.string() + " " + options + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
};

// Compared as text, so the order of keys and children counts as well as their values. Folders come
// before files, a folder's size is the sum of what it holds (js 14, lib 10, root 39), and the
// folders "empty" and "empty/inner" do not appear.
constexpr std::string_view kTree =
    R"({"kind":"directory","size":39,"children":[{"name":"js","kind":"directory","size":14,"children":[)"
    R"({"name":"index-link","kind":"symlink","size":0,"linkTarget":"index.html"},)"
    R"({"name":"app.js","kind":"file","size":14}]},{"name":"lib","kind":"directory","size":10,"children":[)"
    R"({"name":"native.bin","kind":"file","size":10}]},{"name":"a","kind":"file","size":1},)"
    R"({"name":"a.txt","kind":"file","size":2},{"name":"ab","kind":"file","size":3},)"
    R"({"name":"index.html","kind":"file","size":9}]})";

// The root is named after the archive file, which differs in each round, so it is dropped before
// the comparison. The parameter is a copy, and the names of the children stay.
std::string without_name(nlohmann::ordered_json root) {
  root.erase("name");
  return root.dump();
}

// One source is packed with nothing unpacked, with a file unpacked by pattern and with a whole
// folder unpacked. The same tree and totals are expected each time, so where native.bin's bytes
// are stored must not show in the result.
TEST_F(AsarPack, PreviewsLinksEmptyFoldersAndUnpackedFiles) {
  for (const auto& [name, options] : std::vector<std::pair<std::string, std::string>>{
           {"plain.asar", ""}, {"unpacked.asar", "--unpack '*.bin'"}, {"unpacked-dir.asar", "--unpack-dir lib"}}) {
    const fs::path archive = pack(name, options);
    auto preview = package::preview_zemo(archive.string());
    ASSERT_TRUE(preview) << name << ": " << preview.error();
    EXPECT_FALSE(preview->is_signed);
    EXPECT_FALSE(preview->is_obfuscated);
    EXPECT_EQ(preview->file_count, 6u) << name;
    EXPECT_EQ(preview->symlink_count, 1u) << name;
    EXPECT_EQ(preview->total_bytes, 39u) << name;
    ASSERT_TRUE(preview->root);
    EXPECT_EQ(preview->root->name, name);
    EXPECT_EQ(without_name(package::tree_node_to_json(*preview->root)), kTree) << name;

    if (name == "unpacked.asar") {
      // The reference archiver must really have written the node forms this test is about, or
      // the comparison above proves nothing about them.
      const auto bytes = fixture::read_file(archive);
      ASSERT_GE(bytes.size(), 16u);
      // The JSON length is the little-endian word at offset 12: bytes 2C 01 00 00 give 300. The
      // top byte is cast first because shifting it by 24 as an int could run into the sign bit.
      const std::uint32_t length =
          bytes[12] | bytes[13] << 8 | bytes[14] << 16 | static_cast<std::uint32_t>(bytes[15]) << 24;
      // Ends at the JSON length, so padding after the header is left out.
      const std::string header(bytes.begin() + 16, bytes.begin() + 16 + length);
      EXPECT_NE(header.find(R"("native.bin":{"size":10,"unpacked":true)"), std::string::npos) << header;
      EXPECT_NE(header.find(R"("empty":{"files":{"inner":{"files":{}}}})"), std::string::npos) << header;
      EXPECT_NE(header.find(R"("index-link":{"link":"index.html"})"), std::string::npos) << header;
    }

    // Inspection has to report the same tree as the preview for the same archive.
    auto inspected = package::inspect_zemo(archive.string());
    ASSERT_TRUE(inspected) << name << ": " << inspected.error();
    EXPECT_EQ(without_name(package::tree_node_to_json(inspected->root)), kTree) << name;
  }
}

}  // namespace
