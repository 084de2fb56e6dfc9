// Command rows of the two immediate link commands: the login link this process was started with
// (a second launch's forwarded links are not among these arguments).
#include <array>

#include "shell/commands/command.h"
#include "shell/commands/deep_links.h"

namespace shell {
namespace {

CommandOutcome link_or_null(std::optional<std::string> link) {
  if (!link) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(std::move(*link));
}

// Both ignore any payload and never fail.
std::expected<Body, std::string> decode_brisolet_url_from_argv(const nlohmann::json&, Host& host) {
  return [&host] { return link_or_null(first_link(host.process_args())); };
}

std::expected<Body, std::string> decode_oauth_deep_link_from_args(const nlohmann::json&, Host& host) {
  return [&host] { return link_or_null(first_login_link(host.process_args())); };
}

constexpr std::array kCommands{
    Command{"brisolet_url_from_argv", CommandKind::immediate, &decode_brisolet_url_from_argv, ""},
    Command{"oauth_deep_link_from_args", CommandKind::immediate, &decode_oauth_deep_link_from_args, ""},
};

}  // namespace

std::span<const Command> link_commands() { return kCommands; }

}  // namespace shell
