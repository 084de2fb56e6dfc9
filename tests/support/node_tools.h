#pragma once
// The Node tools that scripts/bootstrap installs in tests/node for the interop tests.

#include <cstdlib>
#include <filesystem>

namespace support {

// The `asar` command of the npm package in tests/node: below $BRISOLET_NODE_MODULES when set (as
// ctest sets it), else below tests/node/node_modules of the source tree. May not exist.
inline std::filesystem::path asar_tool() {
  const char* modules = std::getenv("BRISOLET_NODE_MODULES");
  const std::filesystem::path root =
      modules != nullptr ? std::filesystem::path(modules) : std::filesystem::path(BRISOLET_SOURCE_ROOT) / "tests/node/node_modules";
  return root / ".bin/asar";
}

}  // namespace support
