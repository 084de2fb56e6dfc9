#include "platform/graphics_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/temp_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// What a DRM folder holds, and whether it offers a render node.
TEST(GpuRenderNode, OnlyANumberedRenderNodeCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool found;
  };
  const std::vector<Case> cases = {
      {"empty folder", {}, false},
      {"display card only", {"card0", "by-path"}, false},
      {"render node", {"card0", "renderD128"}, true},
      {"second render node", {"card1", "renderD129"}, true},
      {"bare prefix", {"renderD"}, false},
      {"prefix with letters", {"renderDx", "renderD12a"}, false},
  };
  for (const auto& c : cases) {
    support::TempTree tree;
    const fs::path dri = tree.mkdir("dri");
    for (const auto& entry : c.entries) tree.write("dri/" + entry, "");
    EXPECT_EQ(has_gpu_render_node(dri), c.found) << c.name;
  }
  support::TempTree tree;
  EXPECT_FALSE(has_gpu_render_node(tree / "missing")) << "missing folder";
}

// A render node this user may not open (a GPU kept for another group) offers nothing to draw with.
TEST(GpuRenderNode, ANodeThisUserMayNotOpenDoesNotCount) {
  support::TempTree tree;
  tree.write("dri/renderD128", "");
  fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(tree / "dri", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(tree / "dri/renderD128", fs::perms::none);
  const fs::path dri = tree / "dri";
  auto out = support::run_unprivileged([&]() { return std::string(has_gpu_render_node(dri) ? "found" : "none"); });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "none");
}

// A node whose device has no driver (open fails with ENXIO) offers nothing to draw with, though
// its mode lets this user read and write it; the search goes on to the next node.
TEST(GpuRenderNode, ANodeWithNoDriverBehindItDoesNotCount) {
  struct Case {
    const char* name;
    std::vector<std::string> usable;
    bool found;
  };
  const std::vector<Case> cases = {
      {"only a node with no driver", {}, false},
      {"beside one that opens", {"renderD129"}, true},
  };
  for (const auto& c : cases) {
    support::TempTree tree;
    const fs::path dri = tree.mkdir("dri");
    // Major 60 is kept for local and experimental use, so no driver of a stock kernel answers it.
    const fs::path dead = dri / "renderD128";
    if (::mknod(dead.c_str(), S_IFCHR | 0666, ::makedev(60, 0)) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    for (const auto& entry : c.usable) tree.write("dri/" + entry, "");
    EXPECT_EQ(has_gpu_render_node(dri), c.found) << c.name;
  }
}

}  // namespace
}  // namespace platform
