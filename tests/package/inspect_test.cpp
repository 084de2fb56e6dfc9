#include "package/inspect.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(Inspect, HasNoBranchForSignedPackages) {
  const fs::path golden = fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo";
  auto result = package::inspect_zemo(golden.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "不是有效的 zemo/asar 归档: expected value at line 1 column 1");
}

}  // namespace
