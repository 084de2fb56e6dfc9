// The record of update attempts: one outcome per pair of running and offered version, in a
// private folder, and a damaged file never stops the next attempt from being recorded.
#include "shell/updater/update_attempts.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Drives one record file through its whole life in a single test: absent, created, overwritten,
// trimmed, damaged and written again. The steps share that file and build on each other, so their
// order matters: the eviction count relies on exactly one pair being left by the steps before it.
// Version texts are dereferenced straight after parsing, so they must be valid.
shell::SemVer version(const std::string& text) { return *shell::parse_semver(text); }

TEST(UpdateAttempts, OneOutcomePerPairTheNewestKept) {
  support::TempTree tree;
  const fs::path file = tree / "data/com.orvek.brisolet/update-attempts.json";
  EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.1")));

  ASSERT_TRUE(shell::record_update_attempt(file, version("2.4.0"), version("2.4.1"), shell::kAttemptInstalling));
  // Nothing here creates the parent folder, so the first record must do it; the mask leaves out
  // set-id and sticky bits.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(shell::record_update_attempt(file, version("2.4.0"), version("2.4.1"), shell::kAttemptInstalled));
  EXPECT_EQ(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.1")).value_or("none"), "installed");
  EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.1"), version("2.4.1")));
  EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.2")));
  // An install that did not complete is forgotten; the other pairs stay.
  ASSERT_TRUE(shell::record_update_attempt(file, version("2.4.0"), version("2.4.2"), shell::kAttemptInstalling));
  ASSERT_TRUE(shell::forget_update_attempt(file, version("2.4.0"), version("2.4.2")));
  EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.2")));
  EXPECT_EQ(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.1")).value_or("none"), "installed");

  // 32 newer pairs push the first one out.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(shell::record_update_attempt(file, version("2.4.0"), version("3.0." + std::to_string(i)), "x"));
  }
  EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.1")));
  // One pair was left before the loop, so 3.0.0 to 3.0.31 make 33 and just one must go; finding
  // 3.0.0 pins the limit at 32.
  EXPECT_TRUE(shell::recorded_update_attempt(file, version("2.4.0"), version("3.0.0")));

  // Broken syntax, an object in place of the array, and an entry whose offered version is a
  // number.
  for (const char* damaged : {"{not json", "{\"running\":\"2.4.0\"}", "[{\"running\":\"2.4.0\",\"offered\":1}]"}) {
    tree.write("data/com.orvek.brisolet/update-attempts.json", damaged);
    EXPECT_FALSE(shell::recorded_update_attempt(file, version("2.4.0"), version("3.0.0"))) << damaged;
    ASSERT_TRUE(shell::record_update_attempt(file, version("2.4.0"), version("2.4.1"), "installed")) << damaged;
    EXPECT_EQ(shell::recorded_update_attempt(file, version("2.4.0"), version("2.4.1")).value_or("none"), "installed");
  }
  // An empty path stands for a user without a data folder and gives an error.
  EXPECT_EQ(shell::record_update_attempt({}, version("2.4.0"), version("2.4.1"), "installed").error(),
            "cannot record the update attempt: the user has no data folder");
}

}  // namespace
