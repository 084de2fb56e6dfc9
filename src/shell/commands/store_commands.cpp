// Command rows of the login calls and the certificate list.
#include <array>

#include "shell/commands/command.h"
#include "shell/commands/command_args.h"
#include "store/certificates.h"
#include "store/oauth.h"

namespace shell {
namespace {

// Each decoder reads its arguments by key in declaration order; the first failure answers.

std::expected<Body, std::string> decode_oauth_build_authorize_url(const nlohmann::json& args, Host&) {
  const ArgContext c{"oauth_build_authorize_url", args};
  auto state = required_string(c, "state");
  if (!state) return std::unexpected(state.error());
  auto challenge = required_string(c, "codeChallenge");
  if (!challenge) return std::unexpected(challenge.error());
  return [state = std::move(*state), challenge = std::move(*challenge)]() -> CommandOutcome {
    auto url = store::oauth_build_authorize_url(state, challenge);
    if (!url) return std::unexpected(url.error());
    return nlohmann::ordered_json(*url);
  };
}

std::expected<Body, std::string> decode_oauth_exchange_code(const nlohmann::json& args, Host&) {
  const ArgContext c{"oauth_exchange_code", args};
  auto code = required_string(c, "code");
  if (!code) return std::unexpected(code.error());
  auto verifier = required_string(c, "codeVerifier");
  if (!verifier) return std::unexpected(verifier.error());
  return [code = std::move(*code), verifier = std::move(*verifier)]() -> CommandOutcome {
    return store::oauth_exchange_code(code, verifier);
  };
}

std::expected<Body, std::string> decode_oauth_refresh_token(const nlohmann::json& args, Host&) {
  const ArgContext c{"oauth_refresh_token", args};
  auto token = required_string(c, "refreshToken");
  if (!token) return std::unexpected(token.error());
  return [token = std::move(*token)]() -> CommandOutcome { return store::oauth_refresh_token(token); };
}

std::expected<Body, std::string> decode_oauth_fetch_me(const nlohmann::json& args, Host&) {
  const ArgContext c{"oauth_fetch_me", args};
  auto token = required_string(c, "accessToken");
  if (!token) return std::unexpected(token.error());
  return [token = std::move(*token)]() -> CommandOutcome { return store::oauth_fetch_me(token); };
}

std::expected<Body, std::string> decode_list_certificates(const nlohmann::json& args, Host&) {
  const ArgContext c{"list_certificates", args};
  auto token = required_string(c, "accessToken");
  if (!token) return std::unexpected(token.error());
  return [token = std::move(*token)]() -> CommandOutcome {
    auto entries = store::list_certificates(token);
    if (!entries) return std::unexpected(entries.error());
    return store::serialize_certificate_list(*entries);
  };
}

constexpr std::array kCommands{
    Command{"oauth_build_authorize_url", CommandKind::immediate, &decode_oauth_build_authorize_url, ""},
    Command{"oauth_exchange_code", CommandKind::pooled, &decode_oauth_exchange_code, "换取 token 任务执行失败: "},
    Command{"oauth_refresh_token", CommandKind::pooled, &decode_oauth_refresh_token, "刷新 token 任务执行失败: "},
    Command{"oauth_fetch_me", CommandKind::pooled, &decode_oauth_fetch_me, "获取用户信息任务执行失败: "},
    Command{"list_certificates", CommandKind::pooled, &decode_list_certificates, "获取证书列表任务执行失败: "},
};

}  // namespace

std::span<const Command> store_commands() { return kCommands; }

}  // namespace shell
