// Command rows of the read-only package commands: offline verification, preview and inspection.
#include <array>

#include "package/inspect.h"
#include "package/preview.h"
#include "package/verify.h"
#include "shell/command.h"
#include "shell/command_args.h"

namespace shell {
namespace {

Answer run_verify_zemo(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"verify_zemo", args};
  auto path = required_string(c, "path");
  if (!path) return std::unexpected(path.error());
  // Decoded so that a value of the wrong kind is refused as for every command; never used, since
  // verification makes no connection.
  auto access_token = optional_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  auto server_url = optional_string(c, "serverUrl");
  if (!server_url) return std::unexpected(server_url.error());
  auto result = package::verify_zemo(*path, *access_token, *server_url);
  if (!result) return std::unexpected(result.error());
  return package::respond_verify_result(*result);
}

Answer run_preview_zemo(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"preview_zemo", args};
  auto path = required_string(c, "path");
  if (!path) return std::unexpected(path.error());
  auto result = package::preview_zemo(*path);
  if (!result) return std::unexpected(result.error());
  return package::respond_preview_result(*result);
}

Answer run_inspect_zemo(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"inspect_zemo", args};
  auto path = required_string(c, "path");
  if (!path) return std::unexpected(path.error());
  auto result = package::inspect_zemo(*path);
  if (!result) return std::unexpected(result.error());
  return package::respond_inspect_result(*result);
}

constexpr std::array kCommands{
    Command{"verify_zemo", run_verify_zemo},
    Command{"preview_zemo", run_preview_zemo},
    Command{"inspect_zemo", run_inspect_zemo},
};

}  // namespace

std::span<const Command> inspect_commands() { return kCommands; }

}  // namespace shell
