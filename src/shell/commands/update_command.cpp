// Command row of check_for_updates: its body runs on the blocking pool (the check and the download
// wait on the network, the installer on the user), and once an update is installed the program
// starts its new version and ends without an answer.
#include <array>
#include <chrono>
#include <thread>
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

// What a program that meets an offer it installed before says instead of installing it again.
std::string installed_before_text(const SemVer& running, const SemVer& offered) {
  auto program = platform::program_path();
  return fmt::format("the update to {} was installed, but this program ({}) is still version {}; it is not "
                     "installed again (the installed program is {})",
                     to_string(offered), program ? program->string() : "?", to_string(running),
                     installed_program().string());
}

std::string not_installed_text(const OfferedUpdate& update, std::string_view cause) {
  return fmt::format("the update to {} is not installed: {}", to_string(update.version), cause);
}

// Download, verification and installation: never again once this version installed this offer,
// and the installer at most once per start otherwise (an install that failed or was cancelled is
// tried again at the next start; a failed download or signature leaves no mark). Every way it
// ends without an install is said on standard error.
bool install_update(Host& host, const OfferedUpdate& update) {
  const SemVer& running = host.app_context().package.version;
  const auto record = update_attempts_file(host.app_context().settings.identifier);
  if (recorded_update_attempt(record, running, update.version) == kAttemptInstalled) {
    // "restarting", which the About page shows as an update that could not be installed.
    tell(installed_before_text(running, update.version));
    return false;
  }
  const std::string offer = to_string(running) + " " + to_string(update.version);
  const auto tried_before = [&] {
    tell(fmt::format("the update to {} was tried in this start and did not complete; it is tried again at the next "
                     "start",
                     to_string(update.version)));
    return false;
  };
  if (host.update_installer_ran_in_this_start(offer)) return tried_before();
  auto bytes = download_update(update);
  if (!bytes) {
    tell(not_installed_text(update, "the download failed: " + bytes.error()));
    return false;
  }
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (auto verified = verify_minisign(host.app_context().settings.updater.pubkey, update.signature, data); !verified) {
    tell(not_installed_text(update, verified.error()));
    return false;
  }
  // Recorded before the installer runs: an install that could not be recorded afterwards would
  // be repeated by every start of a program that stays older than what it installed.
  if (auto recorded = record_update_attempt(record, running, update.version, kAttemptInstalling); !recorded) {
    tell(not_installed_text(update, recorded.error()));
    return false;
  }
  // One password prompt per start at most.
  if (!host.note_update_installer_run(offer)) return tried_before();
  auto installed = install_deb_update(data, update.version, running, configured_installer());
  auto recorded = installed ? record_update_attempt(record, running, update.version, kAttemptInstalled)
                            : forget_update_attempt(record, running, update.version);
  if (!recorded) tell(recorded.error());
  if (!installed) {
    tell(not_installed_text(update, installed.error()));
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
    // One round of this user at a time, in every process: a second round (the About page's check
    // while the page's start-up check runs, another instance's) waits for the first to end, then
    // checks on its own; after the wait it answers as if nothing were offered, so that only one
    // downloads and installs. Held until the round ends, or with the process when it restarts
    // into the new version.
    auto round = take_update_round_lock(context.settings.identifier);
    const auto waited_until = std::chrono::steady_clock::now() + settings.round_wait;
    while (round && !*round && std::chrono::steady_clock::now() < waited_until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      round = take_update_round_lock(context.settings.identifier);
    }
    if (round && !*round) {
      tell("another update round of this user is running; this one ends without an update");
      return CommandOutcome("no_update");
    }
    remove_update_leftovers();
    auto offered = check_update(settings, context.package.version, this_platform());
    if (!offered) return CommandOutcome(std::unexpected(offered.error()));
    if (!*offered) return CommandOutcome("no_update");
    if (!round) {
      tell(not_installed_text(**offered, round.error()));
      return CommandOutcome("restarting");
    }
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
