// Command rows of the login calls and the certificate list.
#include <array>

#include "shell/command.h"
#include "shell/command_args.h"
#include "store/certificates.h"
#include "store/oauth.h"

namespace shell {

namespace {

// Each wrapper decodes its arguments by key in declaration order; the first failure answers.

Answer run_oauth_build_authorize_url(const nlohmann::json& args, CommandContext& /*context*/) {
  // Ties the command name to the payload, so that each reader below needs only the key.
  const ArgContext c{"oauth_build_authorize_url", args};
  auto state = required_string(c, "state");
  if (!state) return std::unexpected(state.error());
  auto challenge = required_string(c, "codeChallenge");
  // Both arguments are checked before the store is called. A payload with neither key is answered
  // with the error for "state", and "codeChallenge" is not looked at.
  if (!challenge) return std::unexpected(challenge.error());
  auto url = store::oauth_build_authorize_url(*state, *challenge);
  if (!url) return std::unexpected(url.error());
  // Converted to JSON explicitly, because the store gives the bare URL and not a JSON answer.
  return nlohmann::ordered_json(*url);
}

Answer run_oauth_exchange_code(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"oauth_exchange_code", args};
  auto code = required_string(c, "code");
  if (!code) return std::unexpected(code.error());
  auto verifier = required_string(c, "codeVerifier");
  if (!verifier) return std::unexpected(verifier.error());
  // The store's result is returned directly, so its error text reaches the caller without a prefix
  // from here.
  return store::oauth_exchange_code(*code, *verifier);
}

Answer run_oauth_refresh_token(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"oauth_refresh_token", args};
  auto token = required_string(c, "refreshToken");
  if (!token) return std::unexpected(token.error());
  return store::oauth_refresh_token(*token);
}

// Reads the same "accessToken" key as run_list_certificates, but under its own command name.
Answer run_oauth_fetch_me(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"oauth_fetch_me", args};
  auto token = required_string(c, "accessToken");
  if (!token) return std::unexpected(token.error());
  return store::oauth_fetch_me(*token);
}

Answer run_list_certificates(const nlohmann::json& args, CommandContext& /*context*/) {
  const ArgContext c{"list_certificates", args};
  auto token = required_string(c, "accessToken");
  if (!token) return std::unexpected(token.error());
  auto entries = store::list_certificates(*token);
  // Has to come before the serialization, which dereferences the entries.
  if (!entries) return std::unexpected(entries.error());
  return store::serialize_certificate_list(*entries);
}

// These strings are the names the commands are listed under; each must equal the one in its
// function's ArgContext, or argument errors would name another command.
constexpr std::array kCommands{
    Command{"oauth_build_authorize_url", &run_oauth_build_authorize_url},
    Command{"oauth_exchange_code", &run_oauth_exchange_code},
    Command{"oauth_refresh_token", &run_oauth_refresh_token},
    Command{"oauth_fetch_me", &run_oauth_fetch_me},
    Command{"list_certificates", &run_list_certificates},
};

}  // namespace

std::span<const Command> store_commands() { return kCommands; }

}  // namespace shell
