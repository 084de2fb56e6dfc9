// Command rows of the two signing roads.
#include <array>

#include "package/pack_options.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"
#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"

namespace shell {

json::Object respond_sign_zemo_result(const store::SignZemoResult& result) {
  json::Object answer = json::Object::object();
  answer["message"] = result.message;
  answer["outputFile"] = result.output_file;
  answer["signatureRecordId"] = result.signature_record_id;
  answer["signedAt"] = result.signed_at;
  return answer;
}

json::Object respond_pack_and_sign_result(const store::PackAndSignResult& result) {
  json::Object answer = json::Object::object();
  answer["outputFile"] = result.output_file;
  answer["signedAt"] = result.signed_at;
  answer["signatureRecordId"] = result.signature_record_id;
  answer["packedCount"] = result.packed_count;
  answer["unpackedCount"] = result.unpacked_count;
  answer["totalBytes"] = result.total_bytes;
  answer["durationMs"] = result.duration_ms;
  return answer;
}

namespace {

// Arguments by key in declaration order: asarPath, outputPath, certificateId, appName,
// appSignature, accessToken, serverUrl, options.
std::expected<Body, std::string> decode_sign_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"sign_zemo", args};
  store::SignZemoArgs a;
  auto asar_path = required_path(c, "asarPath");
  if (!asar_path) return std::unexpected(asar_path.error());
  auto output_path = required_path(c, "outputPath");
  if (!output_path) return std::unexpected(output_path.error());
  auto certificate_id = required_string(c, "certificateId");
  if (!certificate_id) return std::unexpected(certificate_id.error());
  auto app_name = required_string(c, "appName");
  if (!app_name) return std::unexpected(app_name.error());
  auto app_signature = required_string(c, "appSignature");
  if (!app_signature) return std::unexpected(app_signature.error());
  auto access_token = required_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  auto server_url = optional_string(c, "serverUrl");
  if (!server_url) return std::unexpected(server_url.error());
  if (auto node = optional_node(c, "options")) {
    auto read = store::read_sign_zemo_options(*node);
    if (!read) return std::unexpected(invalid_arg(c, "options", read.error()));
    a.options = std::move(*read);
  }
  a.asar_path = std::move(*asar_path);
  a.output_path = std::move(*output_path);
  a.certificate_id = std::move(*certificate_id);
  a.app_name = std::move(*app_name);
  a.app_signature = std::move(*app_signature);
  a.access_token = std::move(*access_token);
  a.server_url = std::move(*server_url);
  return [a = std::move(a)]() -> CommandOutcome {
    auto result = store::sign_zemo(a);
    if (!result) return std::unexpected(result.error());
    return respond_sign_zemo_result(*result);
  };
}

// Arguments by key in declaration order: sourceDir, outputFile, accessToken, certificateId,
// options.
std::expected<Body, std::string> decode_pack_and_sign_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"pack_and_sign_zemo", args};
  auto source_dir = required_path(c, "sourceDir");
  if (!source_dir) return std::unexpected(source_dir.error());
  auto output_file = required_path(c, "outputFile");
  if (!output_file) return std::unexpected(output_file.error());
  auto access_token = required_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  auto certificate_id = required_string(c, "certificateId");
  if (!certificate_id) return std::unexpected(certificate_id.error());
  std::optional<package::PackAndSignOptions> options;
  if (auto node = optional_node(c, "options")) {
    auto read = package::read_pack_and_sign_options_arg(*node);
    if (!read) return std::unexpected(invalid_arg(c, "options", read.error()));
    options = std::move(*read);
  }
  return [source_dir = std::move(*source_dir), output_file = std::move(*output_file),
          access_token = std::move(*access_token), certificate_id = std::move(*certificate_id),
          options = std::move(options)]() -> CommandOutcome {
    auto result = store::pack_and_sign_zemo(source_dir, output_file, access_token, certificate_id, options);
    if (!result) return std::unexpected(result.error());
    return respond_pack_and_sign_result(*result);
  };
}

constexpr std::array kCommands{
    Command{"sign_zemo", CommandKind::pooled, &decode_sign_zemo, "签名任务执行失败: "},
    Command{"pack_and_sign_zemo", CommandKind::pooled, &decode_pack_and_sign_zemo, "打包签名任务执行失败: "},
};

}  // namespace

std::span<const Command> signing_commands() { return kCommands; }

}  // namespace shell
