// Fuzzes the update manifest reader with what an update endpoint may answer. Never crashes; an
// offered update is newer than the running version, and a failure always has a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/app/semver.h"
#include "shell/updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::SemVer current = *shell::parse_semver("2.4.0");
  static const shell::UpdatePlatform platforms[] = {{"linux", "x86_64", "deb"}, {"windows", "x86_64", "nsis"}};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const auto& platform : platforms) {
    auto read = shell::read_manifest(body, current, platform);
    if (!read) {
      if (read.error().empty()) std::abort();
      continue;
    }
    if (!*read) continue;
    const shell::OfferedUpdate& offered = **read;
    if (shell::compare_semver(offered.version, current) <= 0) std::abort();
  }
  return 0;
}
