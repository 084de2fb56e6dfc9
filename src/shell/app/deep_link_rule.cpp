/*
 * Picks the app's links out of launch arguments; link_text judges one argument and the two
 * searches return the first that qualifies.
 */
#include "shell/app/deep_link_rule.h"

#include "text/path_text.h"

namespace shell {

std::optional<std::string> link_text(std::string_view argument) {
  while (!argument.empty() && argument.front() == '"') argument.remove_prefix(1);
  while (!argument.empty() && argument.back() == '"') argument.remove_suffix(1);
  if (argument.size() < kLinkPrefix.size() || argument.substr(0, kLinkPrefix.size()) != kLinkPrefix) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(argument)) return std::nullopt;
  return std::string(argument);
}

std::optional<std::string> first_link(std::span<const std::string> args) {
  for (const std::string& argument : args) {
    if (auto link = link_text(argument)) return link;
  }
  return std::nullopt;
}

std::optional<std::string> first_login_link(std::span<const std::string> args) {
  for (const std::string& argument : args) {
    auto link = link_text(argument);
    // Links without both parts are passed over, not returned. The parts may stand anywhere, in
    // either order.
    if (link && link->find("code=") != std::string::npos && link->find("state=") != std::string::npos) return link;
  }
  return std::nullopt;
}

}  // namespace shell
