#include "package/inspect.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/asar_fixture.h"
#include "support/temp_tree.h"
#include "zemo_scramble/zemo_scramble.h"

namespace {

namespace fs = std::filesystem;

TEST(Inspect, AnswersTheTreeWithTheLabelAsRootName) {
  support::TempTree dir;
  const auto archive = fixture::asar_bytes(
      R"({"files":{"b.txt":{"size":3,"offset":"0"},"a":{"files":{"x.js":{"size":5,"offset":"3"},)"
      R"("link":{"link":"../b.txt"}}},"e":{"files":{}}}})",
      "abcdefgh");
  const fs::path path = dir.root() / "app.zemo";
  fixture::write_file(path, zemo_scramble::scramble_archive(archive));
  auto result = package::inspect_zemo(path.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(package::respond_inspect_result(*result).dump(),
            "{\"archivePath\":\"" + path.string() +
                R"(","label":"app.zemo","fileCount":2,"symlinkCount":1,"totalBytes":8,"root":{"name":"app.zemo",)"
                R"("kind":"directory","size":8,"children":[{"name":"a","kind":"directory","size":5,"children":[)"
                R"({"name":"link","kind":"symlink","size":0,"linkTarget":"../b.txt"},{"name":"x.js","kind":"file",)"
                R"("size":5}]},{"name":"b.txt","kind":"file","size":3}]}})");
}

TEST(Inspect, AnEmptyArchiveHasAllKeysAndARootWithoutChildren) {
  support::TempTree dir;
  const fs::path path = dir.root() / "empty.asar";
  fixture::write_file(path, fixture::asar_bytes(R"({"files":{}})"));
  auto result = package::inspect_zemo(path.string());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(package::respond_inspect_result(*result).dump(),
            "{\"archivePath\":\"" + path.string() +
                R"(","label":"empty.asar","fileCount":0,"symlinkCount":0,"totalBytes":0,)"
                R"("root":{"name":"empty.asar","kind":"directory","size":0}})");
}

TEST(Inspect, HasNoBranchForSignedPackages) {
  const fs::path golden = fs::path(BRISOLET_SOURCE_ROOT) / "tests/golden/signed_container.zemo";
  auto result = package::inspect_zemo(golden.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "不是有效的 zemo/asar 归档: expected value at line 1 column 1");
}

}  // namespace
