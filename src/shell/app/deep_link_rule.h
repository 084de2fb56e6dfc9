#pragma once
// Which launch arguments are the app's links ("brisolet://login?code=…&state=…"): the rule the
// command layer forwards links by and the updater leaves them out of a restart by.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kLinkPrefix = "brisolet://";

// The link test: every double quote at the start and at the end removed, the rest (the link text)
// at least 11 bytes that begin with "brisolet://" exactly (no case folding), and valid UTF-8 (an
// argument that is not is never a link). Gives the link text, or nullopt.
std::optional<std::string> link_text(std::string_view argument);

// The first link text among `args`, or among those that also hold "code=" and "state=".
std::optional<std::string> first_link(std::span<const std::string> args);
std::optional<std::string> first_login_link(std::span<const std::string> args);

}  // namespace shell
