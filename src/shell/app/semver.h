#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and their order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when none
  std::string build;        // without the "+"; empty when none
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5", "1.2.3-rc.1+build.5" (a leading "v" is not
// accepted). Failure: a text naming the version and what is wrong with it.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// -1, 0 or 1: semantic-version precedence. Major, minor and patch numerically; a version with a
// pre-release part is lower than the same version without one; pre-release identifiers compare
// numerically when both are numbers, numbers before text, else by bytes, fewer identifiers
// lower. The build part has no precedence: "2.4.0+1" and "2.4.0" compare equal, so a build of
// the running version is never an update.
int compare_semver(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& version);

}  // namespace shell
