// Command rows of the login calls and the certificate list.
#include <array>

#include "shell/commands/command.h"
#include "shell/commands/command_args.h"
#include "store/certificates.h"
#include "store/oauth.h"

namespace shell {
namespace {

struct AuthorizeUrlArgs {
  std::string state;
  std::string code_challenge;
};

// The payload uses camelCase keys and the struct snake_case members, and this table is the link
// between the two: the text under "codeChallenge" lands in code_challenge. A key renamed on the
// page has to be renamed here as well.
constexpr auto kAuthorizeUrlArguments = std::to_array<Argument<AuthorizeUrlArgs>>({
    {"state", Presence::required, &text_argument<&AuthorizeUrlArgs::state>},
    {"codeChallenge", Presence::required, &text_argument<&AuthorizeUrlArgs::code_challenge>},
});

// Works in two stages: decode_arguments fills the struct from the payload through the table, and
// body_with joins that result to the lambda that makes the store call. The command name is spelled
// here and again in the kCommands row, so a rename has to change both. The Host goes unused; it is
// there to fit the signature that the rows share.
std::expected<Body, std::string> decode_oauth_build_authorize_url(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("oauth_build_authorize_url", payload, kAuthorizeUrlArguments),
                   [](AuthorizeUrlArgs a) -> CommandOutcome {
                     auto url = store::oauth_build_authorize_url(a.state, a.code_challenge);
                     // The store's error text is handed on unchanged; *url may be read only after
                     // this test.
                     if (!url) return std::unexpected(url.error());
                     return nlohmann::ordered_json(*url);
                   });
}

struct ExchangeCodeArgs {
  std::string code;
  std::string code_verifier;
};

constexpr auto kExchangeCodeArguments = std::to_array<Argument<ExchangeCodeArgs>>({
    {"code", Presence::required, &text_argument<&ExchangeCodeArgs::code>},
    {"codeVerifier", Presence::required, &text_argument<&ExchangeCodeArgs::code_verifier>},
});

std::expected<Body, std::string> decode_oauth_exchange_code(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("oauth_exchange_code", payload, kExchangeCodeArguments),
                   [](ExchangeCodeArgs a) -> CommandOutcome {
                     // The store call's result becomes the outcome as it is, value or error, so
                     // there is no separate error test as for the authorize URL.
                     return store::oauth_exchange_code(a.code, a.code_verifier);
                   });
}

struct RefreshTokenArgs {
  std::string refresh_token;
};

constexpr auto kRefreshTokenArguments = std::to_array<Argument<RefreshTokenArgs>>({
    {"refreshToken", Presence::required, &text_argument<&RefreshTokenArgs::refresh_token>},
});

std::expected<Body, std::string> decode_oauth_refresh_token(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("oauth_refresh_token", payload, kRefreshTokenArguments),
                   [](RefreshTokenArgs a) -> CommandOutcome { return store::oauth_refresh_token(a.refresh_token); });
}

// oauth_fetch_me and list_certificates take the same one argument.
struct AccessTokenArgs {
  std::string access_token;
};

// Two commands can share this table because it holds only keys and members; each passes its own
// command name to decode_arguments.
constexpr auto kAccessTokenArguments = std::to_array<Argument<AccessTokenArgs>>({
    {"accessToken", Presence::required, &text_argument<&AccessTokenArgs::access_token>},
});

std::expected<Body, std::string> decode_oauth_fetch_me(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("oauth_fetch_me", payload, kAccessTokenArguments),
                   [](AccessTokenArgs a) -> CommandOutcome { return store::oauth_fetch_me(a.access_token); });
}

std::expected<Body, std::string> decode_list_certificates(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("list_certificates", payload, kAccessTokenArguments),
                   [](AccessTokenArgs a) -> CommandOutcome {
                     // The call yields entries rather than JSON, so they are serialized here, once
                     // an error has been ruled out.
                     auto entries = store::list_certificates(a.access_token);
                     if (!entries) return std::unexpected(entries.error());
                     return store::serialize_certificate_list(*entries);
                   });
}

// The pooled rows each carry the opening of a failure message, ending in a colon and a space so
// that a cause can follow; the immediate row leaves it empty.
constexpr std::array kCommands{
    Command{"oauth_build_authorize_url", CommandKind::immediate, &decode_oauth_build_authorize_url, ""},
    Command{"oauth_exchange_code", CommandKind::pooled, &decode_oauth_exchange_code, "换取 token 任务执行失败: "},
    Command{"oauth_refresh_token", CommandKind::pooled, &decode_oauth_refresh_token, "刷新 token 任务执行失败: "},
    Command{"oauth_fetch_me", CommandKind::pooled, &decode_oauth_fetch_me, "获取用户信息任务执行失败: "},
    Command{"list_certificates", CommandKind::pooled, &decode_list_certificates, "获取证书列表任务执行失败: "},
};

}  // namespace

// The span points at a constexpr array with static storage, so the rows stay valid for the whole
// run.
std::span<const Command> store_commands() { return kCommands; }

}  // namespace shell
