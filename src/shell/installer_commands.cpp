// Command rows of the installer builder.
#include <array>

#include "installer/build_events.h"
#include "installer/nsis_build.h"
#include "installer/nsis_options.h"
#include "installer/webview2.h"
#include "package/pack_options.h"
#include "shell/command.h"
#include "shell/command_args.h"

namespace shell {

namespace {

// The installer module has its own sink so that it does not depend on this layer; this hands
// its events to the shell's sink unchanged.
class InstallerEvents : public installer::EventSink {
 public:
  // Keeps a reference and owns nothing, so the shell's sink has to outlive this object.
  explicit InstallerEvents(shell::EventSink& shell_sink) : sink_(shell_sink) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override { sink_.emit(event, payload); }

 private:
  shell::EventSink& sink_;
};

// Arguments by key in declaration order: sourceDir, outputFile, accessToken, packOptions,
// nsisOptions (required), configDir; the first failure answers at once.
Answer run_build_nsis_installer(const nlohmann::json& args, CommandContext& context) {
  const ArgContext c{"build_nsis_installer", args};
  installer::NsisBuildRequest request;
  auto source_dir = required_string(c, "sourceDir");
  if (!source_dir) return std::unexpected(source_dir.error());
  request.source_dir = std::move(*source_dir);
  auto output_file = required_string(c, "outputFile");
  if (!output_file) return std::unexpected(output_file.error());
  request.output_file = std::move(*output_file);
  // Leaving out the token is not a failure, but a value of the wrong kind still ends the command
  // here.
  auto access_token = optional_string(c, "accessToken");
  if (!access_token) return std::unexpected(access_token.error());
  request.access_token = std::move(*access_token);
  // Without a "packOptions" node the request keeps the pack options it was constructed with.
  if (auto node = optional_node(c, "packOptions")) {
    auto read = package::read_pack_options_arg(*node);
    // The reader is given only the node, so invalid_arg adds which command and which key its text
    // belongs to.
    if (!read) return std::unexpected(invalid_arg(c, "packOptions", read.error()));
    request.pack_options = std::move(*read);
  }
  auto nsis_node = required_node(c, "nsisOptions");
  if (!nsis_node) return std::unexpected(nsis_node.error());
  auto nsis_options = installer::read_nsis_options(*nsis_node);
  if (!nsis_options) return std::unexpected(invalid_arg(c, "nsisOptions", nsis_options.error()));
  request.nsis_options = std::move(*nsis_options);
  // Read last, so a payload with both a bad nsisOptions and no configDir is answered with the
  // nsisOptions error.
  auto config_dir = required_string(c, "configDir");
  if (!config_dir) return std::unexpected(config_dir.error());
  request.config_dir = std::move(*config_dir);

  // The adapter lives on this stack frame, which is enough for a build that uses it during the
  // call; a reference to it kept after the return would dangle. The build starts only after every
  // argument has been read, so a refused payload builds nothing.
  InstallerEvents events(context.events);
  auto result = installer::build_nsis_installer(events, request, installer::default_build_environment());
  if (!result) return std::unexpected(result.error());
  return installer::respond_nsis_build_result(*result);
}

// Takes no arguments, so whatever the payload holds is ignored and the only failures are those of
// the fetch itself.
Answer run_fetch_webview2_versions(const nlohmann::json& /*args*/, CommandContext& /*context*/) {
  auto versions = installer::fetch_webview2_versions(installer::default_feed_service());
  if (!versions) return std::unexpected(versions.error());
  return installer::respond_webview2_versions(*versions);
}

// Each name here is repeated as the ArgContext name in a function that reads arguments, so the two
// spellings have to change together.
constexpr std::array kCommands{
    Command{"build_nsis_installer", &run_build_nsis_installer},
    Command{"fetch_webview2_versions", &run_fetch_webview2_versions},
};

}  // namespace

std::span<const Command> installer_commands() { return kCommands; }

}  // namespace shell
