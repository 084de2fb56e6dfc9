// Command rows of the installer builder.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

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

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The installer options, whose members that name files or folders refuse a NUL byte as a path
// argument does. The record is checked once it has been read (so a wrong type is reported first),
// whichever form it came in: an object by key or an array by position.
std::expected<installer::NsisOptions, std::string> read_nsis_options_arg(const json::Node& value) {
  auto options = installer::read_nsis_options(value);
  if (!options) return options;
  const std::pair<std::string_view, const std::string*> paths[] = {
      {"appDir", &options->app_dir},       {"mainExe", &options->main_exe},     {"iconPath", &options->icon_path},
      {"outputDir", &options->output_dir}, {"installDir", &options->install_dir},
  };
  for (const auto& [key, text] : paths) {
    if (holds_nul(*text)) return std::unexpected(nul_in_path("nsisOptions." + std::string(key)));
  }
  if (std::ranges::any_of(options->exclude_files, [](const std::string& name) { return holds_nul(name); })) {
    return std::unexpected(nul_in_path("nsisOptions.excludeFiles"));
  }
  return options;
}

using installer::NsisBuildRequest;

// Declared first, the application handle is not read from the payload and never fails: it is the
// shell itself, which the body takes for its "nsis-log" events. So a bytes payload is reported
// for sourceDir.
constexpr auto kBuildInstallerArguments = std::to_array<Argument<NsisBuildRequest>>({
    {"sourceDir", Presence::required, &path_argument<&NsisBuildRequest::source_dir>},
    {"outputFile", Presence::required, &path_argument<&NsisBuildRequest::output_file>},
    {"accessToken", Presence::optional, &text_argument<&NsisBuildRequest::access_token>},
    {"packOptions", Presence::optional,
     &record_argument<&NsisBuildRequest::pack_options, package::read_pack_options_arg>},
    {"nsisOptions", Presence::required, &record_argument<&NsisBuildRequest::nsis_options, read_nsis_options_arg>},
    {"configDir", Presence::required, &path_argument<&NsisBuildRequest::config_dir>},
});

std::expected<Body, std::string> decode_build_nsis_installer(const nlohmann::json& payload, Host& host) {
  return body_with(decode_arguments("build_nsis_installer", payload, kBuildInstallerArguments),
                   [&host](NsisBuildRequest request) -> CommandOutcome {
                     HostEvents events(host);
                     auto result =
                         installer::build_nsis_installer(events, request, installer::default_build_environment());
                     if (!result) return std::unexpected(result.error());
                     return respond_nsis_build_result(*result);
                   });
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
