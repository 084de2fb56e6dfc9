// Command rows of the read-only package commands: offline verification (on the pool), and preview
// and inspection (immediate: they run on the loop thread, as the page expects an answer before it
// goes on).
#include <array>

#include "package/inspect.h"
#include "package/preview.h"
#include "package/verify.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"

namespace shell {

// Joins the names of three package commands to their code through the rows of kCommands. A row's
// decode function reads the payload against a table of arguments and returns a body. That body
// takes the decoded arguments by value, calls the package module, and either passes its error on
// unchanged or has a respond_ function turn the result into a JSON object. The key strings written
// there form the answer's format, so renaming one changes what the caller gets. No state is kept
// between calls.
json::Object respond_verify_result(const package::VerifyResult& result) {
  json::Object out = json::Object::object();
  out["valid"] = result.valid;
  out["appName"] = result.app_name;
  out["appSignature"] = result.app_signature;
  out["signedAt"] = result.signed_at;
  out["signerId"] = result.signer_id;
  // A missing email is still written, as null, so the answer has the same seven keys for every
  // result. Both arms are wrapped in json::Object because a conditional expression needs one
  // common type.
  out["signerEmail"] = result.signer_email ? json::Object(*result.signer_email) : json::Object(nullptr);
  out["signatureRecordId"] = result.signature_record_id;
  return out;
}

json::Object respond_preview_result(const package::PreviewResult& result) {
  json::Object out = json::Object::object();
  out["filePath"] = result.file_path;
  out["isSigned"] = result.is_signed;
  out["isObfuscated"] = result.is_obfuscated;
  out["appName"] = result.app_name;
  out["appSignature"] = result.app_signature;
  out["signedAt"] = result.signed_at;
  out["signerId"] = result.signer_id;
  // Unlike in the verification answer, a missing email leaves the key out, so a reader has to test
  // for the key and not for null.
  if (result.signer_email) out["signerEmail"] = *result.signer_email;
  out["fileCount"] = result.file_count;
  out["symlinkCount"] = result.symlink_count;
  out["totalBytes"] = result.total_bytes;
  out["signatureInfoJson"] = result.signature_info_json;
  // The tree is optional here and must be tested before it is dereferenced. Without one the answer
  // has no root key, whereas respond_inspect_result always sets it.
  if (result.root) out["root"] = package::tree_node_to_json(*result.root);
  return out;
}

json::Object respond_inspect_result(const package::InspectResult& result) {
  json::Object out = json::Object::object();
  out["archivePath"] = result.archive_path;
  out["label"] = result.label;
  out["fileCount"] = result.file_count;
  out["symlinkCount"] = result.symlink_count;
  out["totalBytes"] = result.total_bytes;
  out["root"] = package::tree_node_to_json(result.root);
  return out;
}

namespace {

struct VerifyArgs {
  std::string path;
  // Decoded so that a value of the wrong kind is refused as for every command; never used, since
  // verification makes no connection.
  std::optional<std::string> access_token;
  std::optional<std::string> server_url;
};

constexpr auto kVerifyArguments = std::to_array<Argument<VerifyArgs>>({
    {"path", Presence::required, &path_argument<&VerifyArgs::path>},
    {"accessToken", Presence::optional, &text_argument<&VerifyArgs::access_token>},
    {"serverUrl", Presence::optional, &text_argument<&VerifyArgs::server_url>},
});

// The body captures nothing: it runs after this function has returned, so it works on its own copy
// of the arguments and not on payload.
std::expected<Body, std::string> decode_verify_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("verify_zemo", payload, kVerifyArguments), [](VerifyArgs a) -> CommandOutcome {
    auto result = package::verify_zemo(a.path, a.access_token, a.server_url);
    if (!result) return std::unexpected(result.error());
    return respond_verify_result(*result);
  });
}

// preview_zemo and inspect_zemo take the same one argument.
struct PackageFileArgs {
  std::string path;
};

// One table can serve both commands because the command's name is passed to decode_arguments
// separately.
constexpr auto kPackageFileArguments = std::to_array<Argument<PackageFileArgs>>({
    {"path", Presence::required, &path_argument<&PackageFileArgs::path>},
});

std::expected<Body, std::string> decode_preview_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("preview_zemo", payload, kPackageFileArguments),
                   [](PackageFileArgs a) -> CommandOutcome {
                     auto result = package::preview_zemo(a.path);
                     if (!result) return std::unexpected(result.error());
                     return respond_preview_result(*result);
                   });
}

std::expected<Body, std::string> decode_inspect_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("inspect_zemo", payload, kPackageFileArguments),
                   [](PackageFileArgs a) -> CommandOutcome {
                     auto result = package::inspect_zemo(a.path);
                     if (!result) return std::unexpected(result.error());
                     return respond_inspect_result(*result);
                   });
}

// The name in a row and the one given to decode_arguments are separate literals, so a rename has
// to change both.
constexpr std::array kCommands{
    Command{"verify_zemo", CommandKind::pooled, &decode_verify_zemo, "验证任务执行失败: "},
    Command{"preview_zemo", CommandKind::immediate, &decode_preview_zemo, ""},
    Command{"inspect_zemo", CommandKind::immediate, &decode_inspect_zemo, ""},
};

}  // namespace

// The span points into an array of static storage duration, so it stays valid after the return.
std::span<const Command> inspect_commands() { return kCommands; }

}  // namespace shell
