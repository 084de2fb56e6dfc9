// Command rows of the installer builder.
#include <array>

#include "installer/build_events.h"
#include "installer/nsis_build.h"
#include "installer/nsis_options.h"
#include "installer/webview2.h"
#include "package/pack_options.h"
#include "shell/commands/command.h"
#include "shell/commands/command_answers.h"
#include "shell/commands/command_args.h"

namespace shell {

json::Object respond_nsis_build_result(const installer::NsisBuildResult& result) {
  json::Object answer = json::Object::object();
  answer["message"] = result.message;
  answer["outputFile"] = result.output_file;
  answer["installerSizeBytes"] = result.installer_size_bytes;
  return answer;
}

json::Object respond_webview2_versions(const std::vector<std::string>& versions) {
  json::Object list = json::Object::array();
  for (const auto& version : versions) list.push_back(json::Object{{"version", version}});
  return list;
}

namespace {

// The build's "nsis-log" lines go to the page through the shell; an emit failure is ignored.
class HostEvents : public installer::EventSink {
 public:
  explicit HostEvents(Host& host) : host_(host) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override { (void)host_.emit(event, payload); }

 private:
  Host& host_;
};

// The members of `nsisOptions` that name files or folders; a NUL byte in any of them is refused
// like one in a path argument.
std::expected<void, std::string> check_nsis_paths(const ArgContext& c, const nlohmann::json& options) {
  if (!options.is_object()) return {};
  for (const char* key : {"appDir", "mainExe", "iconPath", "outputDir", "installDir", "excludeFiles"}) {
    const auto it = options.find(key);
    if (it == options.end()) continue;
    const std::string what = std::string("nsisOptions.") + key;
    if (it->is_string() && it->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return std::unexpected(nul_in_path(c, "nsisOptions", what));
    }
    if (it->is_array()) {
      for (const auto& item : *it) {
        if (item.is_string() && item.get_ref<const std::string&>().find('\0') != std::string::npos) {
          return std::unexpected(nul_in_path(c, "nsisOptions", what));
        }
      }
    }
  }
  return {};
}

// Arguments by key in declaration order: app (the shell, never fails), sourceDir, outputFile,
// accessToken, packOptions, nsisOptions (required), configDir; the first failure answers.
std::expected<Body, std::string> decode_build_nsis_installer(const nlohmann::json& args, Host& host) {
  const ArgContext c{"build_nsis_installer", args};
  installer::NsisBuildRequest request;
  auto source_dir = required_path(c, "sourceDir");
  if (!source_dir) return std::unexpected(source_dir.error());
  request.source_dir = std::move(*source_dir);
  auto output_file = required_path(c, "outputFile");
  if (!output_file) return std::unexpected(output_file.error());
  request.output_file = std::move(*output_file);
  auto access_token = optional_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  request.access_token = std::move(*access_token);
  if (auto node = optional_node(c, "packOptions")) {
    auto read = package::read_pack_options_arg(*node);
    if (!read) return std::unexpected(invalid_arg(c, "packOptions", read.error()));
    request.pack_options = std::move(*read);
  }
  auto nsis_node = required_node(c, "nsisOptions");
  if (!nsis_node) return std::unexpected(nsis_node.error());
  auto nsis_options = installer::read_nsis_options(*nsis_node);
  if (!nsis_options) return std::unexpected(invalid_arg(c, "nsisOptions", nsis_options.error()));
  if (auto checked = check_nsis_paths(c, args["nsisOptions"]); !checked) return std::unexpected(checked.error());
  request.nsis_options = std::move(*nsis_options);
  auto config_dir = required_path(c, "configDir");
  if (!config_dir) return std::unexpected(config_dir.error());
  request.config_dir = std::move(*config_dir);

  return [&host, request = std::move(request)]() -> CommandOutcome {
    HostEvents events(host);
    auto result = installer::build_nsis_installer(events, request, installer::default_build_environment());
    if (!result) return std::unexpected(result.error());
    return respond_nsis_build_result(*result);
  };
}

// Decodes nothing and ignores the payload.
std::expected<Body, std::string> decode_fetch_webview2_versions(const nlohmann::json&, Host&) {
  return []() -> CommandOutcome {
    auto versions = installer::fetch_webview2_versions(installer::default_feed_service());
    if (!versions) return std::unexpected(versions.error());
    return respond_webview2_versions(*versions);
  };
}

constexpr std::array kCommands{
    Command{"build_nsis_installer", CommandKind::pooled, &decode_build_nsis_installer, "NSIS 打包任务执行失败: "},
    Command{"fetch_webview2_versions", CommandKind::own_answer, &decode_fetch_webview2_versions, ""},
};

}  // namespace

std::span<const Command> installer_commands() { return kCommands; }

}  // namespace shell
