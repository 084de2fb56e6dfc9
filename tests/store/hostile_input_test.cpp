// Paths that are not regular files and inputs too large for the memory at hand, given to
// signing and to packing-and-signing: both are answered with a message before the store is
// asked anything.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"
#include "support/child_process.h"
#include "support/fifo.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

std::string sign_answer(const fs::path& asar, const fs::path& output) {
  store::SignZemoArgs args;
  args.asar_path = asar;
  args.output_path = output;
  args.certificate_id = "cert";
  args.access_token = "token";
  auto r = store::sign_zemo(args);
  return r ? std::string("ok") : r.error();
}

std::string pack_and_sign_answer(const fs::path& source, const fs::path& output) {
  auto r = store::pack_and_sign_zemo(source, output, "token", "cert", std::nullopt, nullptr);
  return r ? std::string("ok") : r.error();
}

TEST(HostileSigningInput, PathsThatAreNotRegularFilesAreAnsweredAtOnce) {
  support::TempTree tree;
  const fs::path fifo = support::make_fifo(tree / "pipe.asar");
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sign_answer(path, tree / "out.zemo"), "读取 ASAR 文件失败: Not a regular file") << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << path;
  }
  EXPECT_FALSE(fs::exists(tree / "out.zemo"));
}

// Signing used to read the payload whole and packing-and-signing to build the archive in one
// buffer; both ended the process with std::bad_alloc when memory ran short. Now neither holds its
// input: both read and digest it within the limit and go on to the store, which is not there.
TEST(HostileSigningInput, InputsLargerThanTheMemoryLeftGetAMessage) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory exclude each other";
  constexpr std::uint64_t kSize = std::uint64_t{32} << 20;
  support::TempTree tree;
  tree.mkdir("src");
  { std::ofstream(tree / "src" / "big.bin"); }
  fs::resize_file(tree / "src" / "big.bin", kSize);  // sparse: costs no disk
  { std::ofstream(tree / "huge.asar"); }
  fs::resize_file(tree / "huge.asar", 4 * kSize);
  const fs::path root = tree.root();
  support::ChildOptions options;
  options.address_space_limit = support::address_space_in_use() + kSize + kSize / 2;
  const support::ChildRun run = support::run_in_child(
      [&] {
        return "sign: " + sign_answer(root / "huge.asar", root / "out.zemo") + "\n" +
               "pack and sign: " + pack_and_sign_answer(root / "src", root / "out.zemo") + "\n";
      },
      options);
  EXPECT_TRUE(run.exited && run.exit_code == 0) << run.signal;
  const std::string no_store = "获取远程证书失败: ";
  EXPECT_TRUE(run.output.starts_with("sign: " + no_store)) << run.output;
  EXPECT_NE(run.output.find("\npack and sign: " + no_store), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(tree / "out.zemo"));
}

}  // namespace
