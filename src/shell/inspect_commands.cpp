// Command rows of the read-only package commands: offline verification (on the pool), and preview
// and inspection (immediate: they run on the loop thread, as the page expects an answer before it
// goes on).
#include <array>

#include "package/inspect.h"
#include "package/preview.h"
#include "package/verify.h"
#include "shell/command.h"
#include "shell/command_args.h"

namespace shell {
namespace {

std::expected<Body, std::string> decode_verify_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"verify_zemo", args};
  auto path = required_path(c, "path");
  if (!path) return std::unexpected(path.error());
  // Decoded so that a value of the wrong kind is refused as for every command; never used, since
  // verification makes no connection.
  auto access_token = optional_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  auto server_url = optional_string(c, "serverUrl");
  if (!server_url) return std::unexpected(server_url.error());
  return [path = std::move(*path), access_token = std::move(*access_token),
          server_url = std::move(*server_url)]() -> CommandOutcome {
    auto result = package::verify_zemo(path, access_token, server_url);
    if (!result) return std::unexpected(result.error());
    return package::respond_verify_result(*result);
  };
}

std::expected<Body, std::string> decode_preview_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"preview_zemo", args};
  auto path = required_path(c, "path");
  if (!path) return std::unexpected(path.error());
  return [path = std::move(*path)]() -> CommandOutcome {
    auto result = package::preview_zemo(path);
    if (!result) return std::unexpected(result.error());
    return package::respond_preview_result(*result);
  };
}

std::expected<Body, std::string> decode_inspect_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"inspect_zemo", args};
  auto path = required_path(c, "path");
  if (!path) return std::unexpected(path.error());
  return [path = std::move(*path)]() -> CommandOutcome {
    auto result = package::inspect_zemo(path);
    if (!result) return std::unexpected(result.error());
    return package::respond_inspect_result(*result);
  };
}

constexpr std::array kCommands{
    Command{"verify_zemo", CommandKind::pooled, &decode_verify_zemo, "验证任务执行失败: "},
    Command{"preview_zemo", CommandKind::immediate, &decode_preview_zemo, ""},
    Command{"inspect_zemo", CommandKind::immediate, &decode_inspect_zemo, ""},
};

}  // namespace

std::span<const Command> inspect_commands() { return kCommands; }

}  // namespace shell
