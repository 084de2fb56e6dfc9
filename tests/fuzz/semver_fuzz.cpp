// Fuzzes the version reader and the version order the updater decides by: up to three versions,
// one a line. A version that reads writes back to a text that reads to the same version; the
// order is antisymmetric and transitive, and only versions equal but for their build parts
// compare equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/app/semver.h"

namespace {

bool same(const shell::SemVer& a, const shell::SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release &&
         a.build == b.build;
}

// Equal in precedence: the build part does not count.
bool same_precedence(const shell::SemVer& a, const shell::SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<shell::SemVer> versions;
  for (int line = 0; line < 3; ++line) {
    const auto end = input.find('\n');
    auto version = shell::parse_semver(input.substr(0, end));
    if (version) {
      auto again = shell::parse_semver(shell::to_string(*version));
      if (!again || !same(*again, *version)) std::abort();
      if (shell::compare_semver(*version, *version) != 0) std::abort();
      versions.push_back(std::move(*version));
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const int ab = shell::compare_semver(a, b);
      if (ab != -shell::compare_semver(b, a)) std::abort();
      if ((ab == 0) != same_precedence(a, b)) std::abort();
      for (const auto& c : versions) {
        if (ab < 0 && shell::compare_semver(b, c) < 0 && shell::compare_semver(a, c) >= 0) std::abort();
      }
    }
  }
  return 0;
}
