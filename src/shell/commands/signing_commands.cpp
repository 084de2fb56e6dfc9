// Command rows of the two signing roads.
#include <array>

#include "package/pack_options.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"
#include "store/pack_and_sign.h"
#include "store/sign_zemo.h"

namespace shell {

// Offers two ways to a signed package: signing an existing archive, or packing a folder and
// signing it in one command. Each has its own argument table, decode function and answer builder,
// and the two meet only in kCommands. Decoding yields a body that owns its arguments; the body
// makes one call into the store module and returns either that call's error text or the JSON
// answer. The host is not used by either command.
json::Object respond_sign_zemo_result(const store::SignZemoResult& result) {
  json::Object answer = json::Object::object();
  answer["message"] = result.message;
  answer["outputFile"] = result.output_file;
  answer["signatureRecordId"] = result.signature_record_id;
  answer["signedAt"] = result.signed_at;
  return answer;
}

// Adds the packing figures to the signature's data, but writes no message key, unlike
// respond_sign_zemo_result.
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

using store::SignZemoArgs;

// The rows fill the store's own SignZemoArgs, so a new argument needs a member there as well as a
// row here. The member's type must suit the row's reader, as the member pointer is a template
// argument and a mismatch is found at compile time.
constexpr auto kSignZemoArguments = std::to_array<Argument<SignZemoArgs>>({
    {"asarPath", Presence::required, &path_argument<&SignZemoArgs::asar_path>},
    {"outputPath", Presence::required, &path_argument<&SignZemoArgs::output_path>},
    {"certificateId", Presence::required, &text_argument<&SignZemoArgs::certificate_id>},
    {"appName", Presence::required, &text_argument<&SignZemoArgs::app_name>},
    {"appSignature", Presence::required, &text_argument<&SignZemoArgs::app_signature>},
    {"accessToken", Presence::required, &text_argument<&SignZemoArgs::access_token>},
    {"serverUrl", Presence::optional, &text_argument<&SignZemoArgs::server_url>},
    {"options", Presence::optional, &record_argument<&SignZemoArgs::options, store::read_sign_zemo_options>},
});

std::expected<Body, std::string> decode_sign_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("sign_zemo", payload, kSignZemoArguments), [](SignZemoArgs a) -> CommandOutcome {
    auto result = store::sign_zemo(a);
    if (!result) return std::unexpected(result.error());
    return respond_sign_zemo_result(*result);
  });
}

// Exists only to collect the decoded values: pack_and_sign_zemo takes them as separate parameters,
// whereas sign_zemo takes its record whole.
struct PackAndSignArgs {
  std::string source_dir;
  std::string output_file;
  std::string access_token;
  std::string certificate_id;
  std::optional<package::PackAndSignOptions> options;
};

// The token is required here, although plain packing in pack_web_to_zemo takes it as optional.
// Only options may be left out.
constexpr auto kPackAndSignArguments = std::to_array<Argument<PackAndSignArgs>>({
    {"sourceDir", Presence::required, &path_argument<&PackAndSignArgs::source_dir>},
    {"outputFile", Presence::required, &path_argument<&PackAndSignArgs::output_file>},
    {"accessToken", Presence::required, &text_argument<&PackAndSignArgs::access_token>},
    {"certificateId", Presence::required, &text_argument<&PackAndSignArgs::certificate_id>},
    {"options", Presence::optional,
     &record_argument<&PackAndSignArgs::options, package::read_pack_and_sign_options_arg>},
});

std::expected<Body, std::string> decode_pack_and_sign_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("pack_and_sign_zemo", payload, kPackAndSignArguments),
                   [](PackAndSignArgs a) -> CommandOutcome {
                     // The first four arguments are all std::string, so the compiler may not
                     // notice two of them swapped. The order is source folder, output file, token,
                     // certificate.
                     auto result = store::pack_and_sign_zemo(a.source_dir, a.output_file, a.access_token,
                                                             a.certificate_id, a.options);
                     // The error is returned first because *result may be read only when the call
                     // has succeeded.
                     if (!result) return std::unexpected(result.error());
                     return respond_pack_and_sign_result(*result);
                   });
}

// Both bodies run on the pool. The last string of a row says in Chinese that this command's task
// failed, and ends in a colon and a space to leave room for a detail.
constexpr std::array kCommands{
    Command{"sign_zemo", CommandKind::pooled, &decode_sign_zemo, "签名任务执行失败: "},
    Command{"pack_and_sign_zemo", CommandKind::pooled, &decode_pack_and_sign_zemo, "打包签名任务执行失败: "},
};

}  // namespace

std::span<const Command> signing_commands() { return kCommands; }

}  // namespace shell
