// Command row of folder packing.
#include <array>

#include "package/pack_options.h"
#include "package/pack_web.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"

namespace shell {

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

// Arguments by key in declaration order: sourceDir, outputFile, accessToken, options.
std::expected<Body, std::string> decode_pack_web_to_zemo(const nlohmann::json& args, Host&) {
  const ArgContext c{"pack_web_to_zemo", args};
  auto source_dir = required_path(c, "sourceDir");
  if (!source_dir) return std::unexpected(source_dir.error());
  auto output_file = required_path(c, "outputFile");
  if (!output_file) return std::unexpected(output_file.error());
  auto access_token = optional_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  std::optional<package::PackOptions> options;
  auto node = optional_value(c, "options");
  if (!node) return std::unexpected(node.error());
  if (*node) {
    auto read = package::read_pack_options_arg(**node);
    if (!read) return std::unexpected(invalid_arg(c, "options", read.error()));
    options = std::move(*read);
  }
  return [source_dir = std::move(*source_dir), output_file = std::move(*output_file),
          access_token = std::move(*access_token), options = std::move(options)]() -> CommandOutcome {
    auto result = package::pack_web_to_zemo(source_dir, output_file, access_token, options);
    if (!result) return std::unexpected(result.error());
    return respond_pack_result(*result);
  };
}

constexpr std::array kCommands{
    Command{"pack_web_to_zemo", CommandKind::pooled, &decode_pack_web_to_zemo, "打包任务执行失败: "},
};

}  // namespace

std::span<const Command> package_commands() { return kCommands; }

}  // namespace shell
