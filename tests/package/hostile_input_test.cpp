// Paths and packages an attacker or an unlucky user hands to the package commands: paths that
// are not regular files, packages too large for the memory at hand, folder listings that break
// off, and runs killed while they write.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "package/archive/archive_writer.h"
#include "package/asar_fixture.h"
#include "package/inspect.h"
#include "package/pack_web.h"
#include "package/preview.h"
#include "package/verify.h"
#include "platform/file_write.h"
#include "platform/folder_walk.h"
#include "support/child_process.h"
#include "support/fifo.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;

using Command = std::function<std::string(const fs::path&)>;

std::string verify_answer(const fs::path& p) {
  auto r = package::verify_zemo(p.string(), std::nullopt, std::nullopt);
  return r ? std::string("ok") : r.error();
}
std::string preview_answer(const fs::path& p) {
  auto r = package::preview_zemo(p.string());
  return r ? std::string("ok") : r.error();
}
std::string inspect_answer(const fs::path& p) {
  auto r = package::inspect_zemo(p.string());
  return r ? std::string("ok") : r.error();
}

// A named pipe without a writer used to block the open forever, and /dev/zero was read until
// memory ran out; both are now answered at once.
TEST(HostileInput, PathsThatAreNotRegularFilesAreAnsweredAtOnce) {
  support::TempTree tree;
  const fs::path fifo = support::make_fifo(tree / "pipe.zemo");
  struct Case {
    const char* command;
    Command run;
    fs::path path;
    std::string answer;
  };
  const Case cases[] = {
      {"verify", verify_answer, fifo, "读取 ZEMO 文件失败: Not a regular file"},
      {"verify", verify_answer, "/dev/zero", "读取 ZEMO 文件失败: Not a regular file"},
      {"preview", preview_answer, fifo, "路径不是文件"},
      {"preview", preview_answer, "/dev/zero", "路径不是文件"},
      {"inspect", inspect_answer, fifo, "路径不是文件"},
      {"inspect", inspect_answer, "/dev/zero", "路径不是文件"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(c.path), c.answer) << c.command << " " << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.command << " " << c.path;
  }
}

// Packing passes over a pipe and a device in the source, links to them included, and a pipe as
// the source is no folder.
TEST(HostileInput, PackingPassesOverPipesAndDevices) {
  support::TempTree tree;
  tree.write("src/index.html", "i");
  support::make_fifo(tree / "src" / "pipe");
  tree.link("src/zero", "/dev/zero");
  const fs::path fifo = support::make_fifo(tree / "pipe");
  package::PackOptions follow;
  follow.follow_symlinks = true;
  const auto started = std::chrono::steady_clock::now();
  auto packed = package::pack_web_to_zemo(tree / "src", tree / "out.zemo", std::nullopt, follow);
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_EQ(packed->packed_count, 1u);
  auto refused = package::pack_web_to_zemo(fifo, tree / "out2.zemo", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "source_dir does not exist or is not a directory");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A package that can be read but whose restored copy (or, for packing, whose archive buffer)
// does not fit used to end the process with std::bad_alloc, and later got a message. Preview and
// inspection now hold only the archive header and a bounded piece, and packing no copy of the
// archive, so each answers within the limit.
TEST(HostileInput, PackagesLargerThanTheMemoryLeftAreAnsweredWithinIt) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory exclude each other";
  constexpr std::size_t kSize = std::size_t{32} << 20;
  support::TempTree tree;
  // A scrambled package of one 32 MiB file, and a folder holding such a file (sparse on disk).
  {
    std::vector<std::uint8_t> archive = fixture::asar_bytes(R"({"files":{"big":{"size":33554432,"offset":"0"}}})");
    archive.resize(archive.size() + kSize, 0);
    fixture::write_file(tree / "big.zemo", zemo_scramble::scramble_archive(archive));
  }
  tree.mkdir("src");
  { std::ofstream(tree / "src" / "big.bin"); }
  fs::resize_file(tree / "src" / "big.bin", kSize);

  // Room for one copy and a half: reading fits, a second copy does not.
  const std::uint64_t limit = support::address_space_in_use() + kSize + kSize / 2;
  const fs::path root = tree.root();
  support::ChildOptions options;
  options.address_space_limit = limit;
  const support::ChildRun run = support::run_in_child(
      [&] {
        std::string text;
        text += "preview: " + preview_answer(root / "big.zemo") + "\n";
        text += "inspect: " + inspect_answer(root / "big.zemo") + "\n";
        auto packed = package::pack_web_to_zemo(root / "src", root / "out.zemo", std::nullopt, std::nullopt);
        text += "pack: " + (packed ? std::string("ok") : packed.error()) + "\n";
        return text;
      },
      options);
  EXPECT_TRUE(run.exited && run.exit_code == 0) << run.signal;
  EXPECT_EQ(run.output,
            "preview: ok\n"
            "inspect: ok\n"
            "pack: ok\n");
  // Packing holds no copy of the archive, so the folder packs within the same limit.
  EXPECT_TRUE(fs::exists(tree / "out.zemo"));
}

// A length word of an archive header or a signature manifest that the file can hold but no real
// package needs: preview and inspection used to hold that many bytes (a damaged 3 GiB package,
// whose restored length word is any number, took a gigabyte before its checksum failed; a signed
// one of 3 GiB whose manifest length says all of it, four), and refuse it now without holding it,
// after the scrambled package's checks, within a limit below the length.
TEST(HostileInput, LengthsPastTheLimitsAreRefusedWithoutBeingHeld) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory exclude each other";
  constexpr std::uint32_t kLength = std::uint32_t{48} << 20;
  // Past the real limit the fixtures would take gigabytes; the children inherit this one.
  const fixture::HeaderLimit header_limit(std::uint32_t{16} << 20);
  support::TempTree tree;
  std::vector<std::uint8_t> archive = fixture::asar_bytes("");
  for (int i = 0; i < 4; ++i) archive[12 + i] = static_cast<std::uint8_t>(kLength >> (8 * i));
  archive.resize(16 + kLength, ' ');
  fixture::write_file(tree / "plain.zemo", archive);
  auto scrambled = zemo_scramble::scramble_archive(archive);
  fixture::write_file(tree / "scrambled.zemo", scrambled);
  scrambled[scrambled.size() / 2] ^= 1;
  fixture::write_file(tree / "damaged.zemo", scrambled);
  archive = {};
  scrambled = {};
  // The golden signed package's header, its manifest and payload lengths made kLength and 16, and
  // a hole for them.
  {
    std::ifstream golden(fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo", std::ios::binary);
    std::vector<std::uint8_t> header(180);
    ASSERT_TRUE(golden.read(reinterpret_cast<char*>(header.data()), 180)) << "the golden signed package";
    for (const auto& [at, value] : {std::pair{164, 180 + kLength}, {168, 16u}, {172, kLength}}) {
      for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    fixture::write_file(tree / "signed.zemo", header);
    fs::resize_file(tree / "signed.zemo", 180 + kLength + 16);
  }

  const std::uint64_t limit = support::address_space_in_use() + kLength * 3 / 4;
  const fs::path root = tree.root();
  support::ChildOptions options;
  options.address_space_limit = limit;
  const support::ChildRun run = support::run_in_child(
      [&] {
        std::string text;
        for (const char* name : {"plain.zemo", "scrambled.zemo", "damaged.zemo", "signed.zemo"}) {
          text += std::string(name) + " " + preview_answer(root / name) + " / " + inspect_answer(root / name) + "\n";
        }
        return text;
      },
      options);
  EXPECT_TRUE(run.exited && run.exit_code == 0) << run.signal;
  const std::string refused = "读取归档头失败: 归档头过大 (50331648 字节, 上限 16 MiB)";
  EXPECT_EQ(run.output, "plain.zemo " + refused + " / " + refused + "\n" +
                            "scrambled.zemo " + refused + " / " + refused + "\n" +
                            "damaged.zemo 混淆包校验失败 / 混淆包校验失败\n"
                            "signed.zemo 提取签名信息失败: 签名信息过大 (50331648 字节, 上限 1 MiB) / "
                            "不是有效的 zemo/asar 归档: expected value at line 1 column 1\n");
}

// A listing that breaks off midway (injected through the platform seam) used to be taken as
// complete, so the package silently lacked files. Below the source the folder now counts as
// unreadable as a whole; at the source itself packing fails.
TEST(HostileInput, AListingThatBreaksOffNeverGivesAPartialPackage) {
  support::TempTree tree;
  tree.write("src/index.html", "i");
  tree.write("src/assets/a.js", "a");
  tree.write("src/assets/b.js", "b");
  struct Case {
    const char* name;
    fs::path failing;
    std::string answer;  // the packed count, or the message
  };
  const Case cases[] = {
      {"a folder below the source", tree / "src" / "assets", "1"},
      {"the source itself", tree / "src", "failed to read source_dir: Input/output error"},
      {"no fault", {}, "3"},
  };
  for (const auto& c : cases) {
    platform::set_listing_fault_for_testing(
        [&](const fs::path& folder, std::size_t read) { return folder == c.failing && read == 1 ? EIO : 0; });
    auto packed = package::pack_web_to_zemo(tree / "src", tree / "out.zemo", std::nullopt, std::nullopt);
    platform::set_listing_fault_for_testing({});
    EXPECT_EQ(packed ? std::to_string(packed->packed_count) : packed.error(), c.answer) << c.name;
  }
}

// A pack killed while it writes its package (the child ends itself at the write) leaves the
// earlier package as it was and no temporary file beside it.
TEST(HostileInput, AKilledPackLeavesTheEarlierPackageAndNoStrayFile) {
  support::TempTree tree;
  tree.write("src/index.html", std::string(1 << 20, 'x'));
  tree.mkdir("out");
  const fs::path target = tree / "out" / "app.zemo";
  fixture::write_file(target, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  const fs::path root = tree.root();
  const support::ChildRun run = support::run_in_child([&] {
    platform::set_write_progress_hook_for_testing([](std::size_t) { std::raise(SIGKILL); });
    auto packed = package::pack_web_to_zemo(root / "src", target, std::nullopt, std::nullopt);
    return packed ? std::string("not killed") : packed.error();
  });
  EXPECT_EQ(run.signal, SIGKILL) << run.output;
  EXPECT_EQ(support::read_text_file(target), "earlier");
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"app.zemo"});
}

}  // namespace
