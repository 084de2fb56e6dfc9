#include "platform/private_temp_dir.h"
#include "platform/process_id.h"
#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(RandomBytes, FillsTheWholeBuffer) {
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_GT(process_id(), 0u);
}

// Two folders made at once with one prefix are distinct, private, and removed by their guards.
TEST(UniquePrivateDir, EachCallMakesItsOwnFolderThatTheGuardRemoves) {
  support::TempTree tree;
  auto first = make_unique_private_dir(tree.root(), "brisolet-nsis-1");
  auto second = make_unique_private_dir(tree.root(), "brisolet-nsis-1");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("brisolet-nsis-1-"));
  EXPECT_EQ(first->filename().string().size(), std::string("brisolet-nsis-1-").size() + 16);
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  {
    TempFolder guard(*first);
    fs::create_directories(*first / "inner");
    std::ofstream(*first / "inner" / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(*first));
  TempFolder kept(*second);
  EXPECT_EQ(kept.release(), *second);
  EXPECT_TRUE(fs::exists(*second));
}

}  // namespace
}  // namespace platform
