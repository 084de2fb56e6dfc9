// The two signing commands on inputs four times the memory a run may use, against the store
// stand-in: in a child whose address space is limited to what the test process already maps plus
// a fixed working budget, signing an archive and packing and signing a folder both succeed, and
// the package verifies within the same limit. The inputs are sparse (no disk for them); the
// packages are written for real, which is why this lives in the slow suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/verify.h"
#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"
#include "support/child_process.h"
#include "support/standin_fixture.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
constexpr std::uint64_t kInput = 4 * kBudget;

class SigningMemory : public support::StoreStandinTest {};

TEST_F(SigningMemory, InputsFourTimesTheWorkingBudgetAreSignedAndVerifyWithinIt) {
  if (support::kAddressSanitizer) GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory exclude each other";
  support::TempTree tree;
  tree.mkdir("web");
  tree.write("web/index.html", "<h1>big</h1>");
  { std::ofstream(tree / "web" / "media.bin"); }
  fs::resize_file(tree / "web" / "media.bin", kInput);
  { std::ofstream(tree / "app.asar"); }
  fs::resize_file(tree / "app.asar", kInput);
  const fs::path root = tree.root();

  support::ChildOptions options;
  options.address_space_limit = support::address_space_in_use() + kBudget;
  const support::ChildRun run = support::run_in_child(
      [&]() -> std::string {
        store::SignZemoArgs args;
        args.asar_path = root / "app.asar";
        args.output_path = root / "signed.zemo";
        args.certificate_id = "cert-demo";
        args.access_token = kToken;
        auto signed_archive = store::sign_zemo(args);
        if (!signed_archive) return "sign: " + signed_archive.error();
        auto packed = store::pack_and_sign_zemo(root / "web", root / "packed.zemo", kToken, "cert-demo", std::nullopt);
        if (!packed) return "pack and sign: " + packed.error();
        for (const char* name : {"signed.zemo", "packed.zemo"}) {
          auto verified = package::verify_zemo((root / name).string(), std::nullopt, std::nullopt);
          if (!verified) return std::string("verify ") + name + ": " + verified.error();
        }
        return "ok";
      },
      options);
  EXPECT_TRUE(run.exited && run.exit_code == 0) << "signal " << run.signal;
  EXPECT_EQ(run.output, "ok");
  for (const char* name : {"signed.zemo", "packed.zemo"}) EXPECT_GT(fs::file_size(tree / name), kInput) << name;
}

}  // namespace
