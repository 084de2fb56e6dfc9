// Command row of folder packing.
#include <array>

#include "package/pack_options.h"
#include "package/pack_web.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"

namespace shell {

// Carries one command from payload to answer. decode_pack_web_to_zemo fills a PackArgs by way of
// kPackArguments, and the body it returns packs the folder, then gives either the error as
// received or the JSON object built here. The two counts, the size and the duration are passed on
// without conversion.
json::Object respond_pack_result(const package::PackResult& result) {
  json::Object answer = json::Object::object();
  answer["message"] = result.message;
  answer["outputFile"] = result.output_file;
  answer["packedCount"] = result.packed_count;
  answer["unpackedCount"] = result.unpacked_count;
  answer["totalBytes"] = result.total_bytes;
  answer["durationMs"] = result.duration_ms;
  return answer;
}

namespace {

struct PackArgs {
  std::string source_dir;
  std::string output_file;
  std::optional<std::string> access_token;
  // Presence::optional in the table goes with the std::optional type here: missing options reach
  // pack_web_to_zemo as such, and no default is filled in on the way.
  std::optional<package::PackOptions> options;
};

constexpr auto kPackArguments = std::to_array<Argument<PackArgs>>({
    {"sourceDir", Presence::required, &path_argument<&PackArgs::source_dir>},
    {"outputFile", Presence::required, &path_argument<&PackArgs::output_file>},
    {"accessToken", Presence::optional, &text_argument<&PackArgs::access_token>},
    {"options", Presence::optional, &record_argument<&PackArgs::options, package::read_pack_options_arg>},
});

std::expected<Body, std::string> decode_pack_web_to_zemo(const nlohmann::json& payload, Host&) {
  return body_with(decode_arguments("pack_web_to_zemo", payload, kPackArguments), [](PackArgs a) -> CommandOutcome {
    auto result = package::pack_web_to_zemo(a.source_dir, a.output_file, a.access_token, a.options);
    // An expected that holds an error has no value, so this return must come before *result is
    // read.
    if (!result) return std::unexpected(result.error());
    return respond_pack_result(*result);
  });
}

constexpr std::array kCommands{
    Command{"pack_web_to_zemo", CommandKind::pooled, &decode_pack_web_to_zemo, "打包任务执行失败: "},
};

}  // namespace

std::span<const Command> package_commands() { return kCommands; }

}  // namespace shell
