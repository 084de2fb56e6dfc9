// Packages far larger than the memory a run may use: in a child whose address space is limited
// well below the package's size, a signed package is written, previewed and verified, and a
// scrambled and a plain one are previewed and inspected. Generated data and files with holes keep
// it quick; it carries the "slow" label for its disk traffic.
#include <algorithm>
#include <fstream>
#include <cstdint>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"
#include "package/inspect.h"
#include "package/pack_web.h"
#include "package/preview.h"
#include "package/verify.h"
#include "support/child_process.h"
#include "support/signed_fixture.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPayload = std::uint64_t{512} << 20;
constexpr std::uint64_t kAddressSpace = std::uint64_t{256} << 20;

// The payload as a stream: a counter pattern, the same on every pass.
struct Generated {
  std::uint64_t at = 0;
  std::expected<std::size_t, std::string> operator()(std::span<std::uint8_t> into) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), kPayload - at));
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((at + i) * 7 + ((at + i) >> 20));
    at += n;
    return n;
  }
};

std::string write_signed_package(const fs::path& path) {
  return support::write_signed_package_streaming(path, kPayload, [] { return Generated{}; });
}

TEST(StreamingMemory, ASignedPackageTwiceTheAddressSpaceIsWrittenPreviewedAndVerified) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  support::TempTree tree;
  const fs::path path = tree / "big.zemo";
  const auto run = support::run_in_child(
      [&]() -> std::string {
        if (auto r = write_signed_package(path); !r.empty()) return "write: " + r;
        auto preview = package::preview_zemo(path.string());
        if (!preview) return "preview: " + preview.error();
        if (!preview->is_signed || preview->total_bytes <= kPayload) return "preview: wrong answer";
        auto verified = package::verify_zemo(path.string(), std::nullopt, std::nullopt);
        if (!verified) return "verify: " + verified.error();
        return "ok";
      },
      support::ChildOptions{.address_space_limit = kAddressSpace});
  EXPECT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.output, "ok");
  EXPECT_GT(fs::file_size(path), kAddressSpace * 2);
}

TEST(StreamingMemory, ScrambledAndPlainPackagesTwiceTheAddressSpaceArePreviewedAndInspected) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  support::TempTree tree;
  // Two files with holes, packed into a scrambled package written out in full.
  tree.mkdir("src");
  for (const char* name : {"a.bin", "b.bin"}) {
    { std::ofstream(tree / "src" / name); }
    fs::resize_file(tree / "src" / name, kPayload / 2);
  }
  const fs::path scrambled = tree / "big.zemo";
  auto packed = package::pack_web_to_zemo(tree / "src", scrambled, std::nullopt, std::nullopt);
  ASSERT_TRUE(packed) << packed.error();
  // A plain archive of one file: its header, then holes.
  const fs::path plain = tree / "big.asar";
  const auto header = fixture::asar_bytes(R"({"files":{"big":{"size":)" + std::to_string(kPayload) + R"(,"offset":"0"}}})");
  fixture::write_file(plain, header);
  fs::resize_file(plain, header.size() + kPayload);

  const auto run = support::run_in_child(
      [&]() -> std::string {
        std::string text;
        for (const fs::path& path : {scrambled, plain}) {
          auto preview = package::preview_zemo(path.string());
          text += path.filename().string() + " preview: ";
          text += preview ? (preview->is_obfuscated ? "scrambled " : "plain ") + std::to_string(preview->file_count) + " " +
                                std::to_string(preview->total_bytes)
                          : preview.error();
          auto inspected = package::inspect_zemo(path.string());
          text += ", inspect: ";
          text += inspected ? std::to_string(inspected->file_count) + " " + std::to_string(inspected->total_bytes)
                            : inspected.error();
          text += "\n";
        }
        return text;
      },
      support::ChildOptions{.address_space_limit = kAddressSpace});
  EXPECT_TRUE(run.exited) << "signal " << run.signal;
  const std::string total = std::to_string(kPayload);
  EXPECT_EQ(run.output, "big.zemo preview: scrambled 2 " + total + ", inspect: 2 " + total + "\n" +
                            "big.asar preview: plain 1 " + total + ", inspect: 1 " + total + "\n");
  EXPECT_GT(fs::file_size(scrambled), kAddressSpace * 2);
}

}  // namespace
