// Command row of check_for_updates: its body runs on the blocking pool (the check and the download
// wait on the network, the installer on the user), and once an update is installed the program
// starts its new version and ends without an answer.
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "platform/program_path.h"
#include "shell/commands/command.h"
#include "shell/updater/minisign.h"
#include "shell/updater/update_attempts.h"
#include "shell/updater/updater.h"

namespace shell {
namespace {

void tell(std::string_view text) {
  fmt::print(stderr, "brisolet: {}\n", text);
  std::fflush(stderr);
}

// What a program that meets an offer it has tried before says instead of trying it again.
std::string earlier_attempt_text(const SemVer& running, const SemVer& offered, std::string_view outcome) {
  if (outcome == kAttemptInstalled) {
    auto program = platform::program_path();
    return fmt::format("the update to {} was installed, but this program ({}) is still version {}; it is not "
                       "installed again (the installed program is {})",
                       to_string(offered), program ? program->string() : "?", to_string(running),
                       installed_program().string());
  }
  return fmt::format("the update to {} was tried before by this version ({}) and did not complete ({}); it is not "
                     "tried again",
                     to_string(offered), to_string(running), outcome);
}

// Download, verification and installation, at most once for this offer by this version.
// Download and signature failures are only "not installed" and leave no record: the next start
// tries again.
bool install_update(Host& host, const OfferedUpdate& update) {
  const SemVer& running = host.app_context().package.version;
  const auto record = update_attempts_file(host.app_context().settings.identifier);
  if (auto earlier = recorded_update_attempt(record, running, update.version)) {
    // "restarting", which the About page shows as an update that could not be installed.
    tell(earlier_attempt_text(running, update.version, *earlier));
    return false;
  }
  auto bytes = download_update(update);
  if (!bytes) return false;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (!verify_minisign(host.app_context().settings.updater.pubkey, update.signature, data)) return false;
  // Recorded before the installer runs, so that neither a restart nor a killed round installs
  // this package again; without a record nothing is installed.
  if (auto recorded = record_update_attempt(record, running, update.version, kAttemptInstalling); !recorded) {
    tell(fmt::format("the update to {} is not installed: {}", to_string(update.version), recorded.error()));
    return false;
  }
  auto installed = install_deb_update(data, update.version, running, configured_installer());
  const std::string outcome = installed ? std::string(kAttemptInstalled) : installed.error();
  if (auto recorded = record_update_attempt(record, running, update.version, outcome); !recorded) tell(recorded.error());
  if (!installed) {
    tell(fmt::format("the update to {} is not installed: {}", to_string(update.version), installed.error()));
    return false;
  }
  return true;
}

// The application handle is the shell itself: nothing is read from the payload.
std::expected<Body, std::string> decode_check_for_updates(const nlohmann::json&, Host& host) {
  return [&host]() -> std::optional<CommandOutcome> {
    const AppContext& context = host.app_context();
    const UpdaterSettings& settings = context.settings.updater;
    if (auto ready = check_updater_settings(settings); !ready) {
      return CommandOutcome(std::unexpected("更新插件初始化失败: " + ready.error()));
    }
    remove_update_leftovers();
    auto offered = check_update(settings, context.package.version, this_platform());
    if (!offered) return CommandOutcome(std::unexpected(offered.error()));
    if (!*offered) return CommandOutcome("no_update");
    if (!install_update(host, **offered)) return CommandOutcome("restarting");
    // The new version is installed; it takes over as the running instance and this one ends.
    if (auto restarted = host.restart_as(restart_command(installed_program(), host.process_args())); !restarted) {
      tell(fmt::format("the updated program {} could not be started: {}", installed_program().string(), restarted.error()));
      return CommandOutcome("restarting");
    }
    return std::nullopt;
  };
}

constexpr std::array kCommands{
    Command{"check_for_updates", CommandKind::own_answer, &decode_check_for_updates, ""},
};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

}  // namespace shell
