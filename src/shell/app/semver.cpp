/*
 * Reads version texts into SemVer values, orders them and writes them back. Parsing cuts from the
 * right: the build part at "+", then the pre-release at "-", and what is left must be three dotted
 * numbers. Ordering splits pre-release parts with the same helper as parsing and relies on parsing
 * having refused leading zeros, because it judges numeric identifiers by their length.
 */
#include "shell/app/semver.h"

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace shell {
namespace {

// An empty part is not a number, so callers need no separate check for it.
bool is_digits(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric part: digits, no leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view part) {
  if (!is_digits(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A value above the 64-bit range is refused here instead of wrapping: 18446744073709551616 gives
  // nullopt.
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Gives one part more than there are dots and keeps empty ones: "1..2" gives "1", "", "2", and an
// empty text gives one empty part. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Identifiers of pre-release and build parts: non-empty, [0-9A-Za-z-].
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Only pre-release parts are held to this: "1.0.0-01" fails, while "1.0.0+01" and "1.0.0-01a"
    // pass.
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

// The first differing identifier decides. With "rc.2" and "rc.10", "rc" ties, then "2" is shorter
// than "10", so the result is -1. Nothing is converted to an integer, so long numbers cannot
// overflow.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_number = is_digits(left[i]);
    const bool right_number = is_digits(right[i]);
    if (left_number && right_number) {
      // Compare as numbers of any length: shorter (without leading zeros) is smaller.
      if (left[i].size() != right[i].size()) return left[i].size() < right[i].size() ? -1 : 1;
      // Digit strings of equal length sort by bytes just as they do by value.
      const int c = left[i].compare(right[i]);
      if (c != 0) return c < 0 ? -1 : 1;
    } else if (left_number != right_number) {
      return left_number ? -1 : 1;
    } else {
      const int c = left[i].compare(right[i]);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so "rc" comes before "rc.1".
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto fail = [text](std::string_view why) {
    return std::unexpected(fmt::format("invalid semantic version {:?}: {}", std::string(text), why));
  };
  std::string_view rest = text;
  SemVer version;
  // The build part must go first, because it may itself hold a "-": "1.2.3+a-b" has no
  // pre-release. A second "+" stays in the build part and fails its check.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build, false)) return fail("bad build part");
  }
  // Only the first "-" separates; "1.2.3-a-b" has the pre-release "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (!valid_identifiers(version.pre_release, true)) return fail("bad pre-release part");
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fail("expected major.minor.patch");
  const auto major = number(core[0]);
  const auto minor = number(core[1]);
  const auto patch = number(core[2]);
  if (!major || !minor || !patch) return fail("major, minor and patch must be numbers without leading zeros");
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  // Two empty pre-releases split into one empty part each and compare as 0.
  return compare_identifiers(a.pre_release, b.pre_release);
}

std::string to_string(const SemVer& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace shell
