// Command row of check_for_updates: its body runs on the blocking pool (the check and the download
// wait on the network, the installer on the user), and once an update is installed the program
// starts its new version and ends without an answer.
#include <array>

#include "platform/program_path.h"
#include "shell/commands/command.h"
#include "shell/updater/minisign.h"
#include "shell/updater/updater.h"

namespace shell {
namespace {

// Download, verification and installation; any failure is only "not installed".
bool install_update(Host& host, const OfferedUpdate& update) {
  auto bytes = download_update(update);
  if (!bytes) return false;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!verify_minisign(host.app_context().settings.updater.pubkey, update.signature, data)) return false;
  return install_deb_update(data, configured_installer()).has_value();
}

// The application handle is the shell itself: nothing is read from the payload.
std::expected<Body, std::string> decode_check_for_updates(const nlohmann::json&, Host& host) {
  return [&host]() -> std::optional<CommandOutcome> {
    const AppContext& context = host.app_context();
    const UpdaterSettings& settings = context.settings.updater;
    if (auto ready = check_updater_settings(settings); !ready) {
      return CommandOutcome(std::unexpected("更新插件初始化失败: " + ready.error()));
    }
    auto offered = check_update(settings, context.package.version, this_platform());
    if (!offered) return CommandOutcome(std::unexpected(offered.error()));
    if (!*offered) return CommandOutcome("no_update");
    // Taken before installing: once the package has replaced the file, the running image's name
    // reads "... (deleted)". A program that could not be started again is not updated.
    auto program = platform::program_path();
    if (!program) return CommandOutcome("restarting");
    if (!install_update(host, **offered)) return CommandOutcome("restarting");
    // The new version is installed; it takes over as the running instance and this one ends.
    if (!host.restart_as(restart_command(*program, host.process_args()))) return CommandOutcome("restarting");
    return std::nullopt;
  };
}

constexpr std::array kCommands{
    Command{"check_for_updates", CommandKind::own_answer, &decode_check_for_updates, ""},
};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

}  // namespace shell
