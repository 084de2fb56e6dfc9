#pragma once
// The self-update facility: ask the update endpoint whether a newer version is offered, download
// the offered file, check its minisign signature and hand it to the system's installer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/app_context.h"
#include "shell/app/semver.h"

namespace shell {

// What the endpoint template's placeholders and the manifest's platform keys are made of.
struct UpdatePlatform {
  std::string target;       // "linux", "windows"
  std::string arch;         // "x86_64", "aarch64", ...
  std::string bundle_type;  // "deb", "nsis"
};
// This build's platform; the architecture is the processor the program was compiled for.
UpdatePlatform this_platform();

// The platform keys tried in the manifest, in order: target-arch-bundle, then target-arch.
std::vector<std::string> platform_keys(const UpdatePlatform& platform);

struct OfferedUpdate {
  SemVer version;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

// Set-up: at least one endpoint, each https. Failure: "Updater does not have any endpoints set."
// or "The updater endpoint must use the `https` scheme: {}".
std::expected<void, std::string> check_updater_settings(const UpdaterSettings& settings);

// The template with its placeholders filled (percent-encoded and plain forms).
std::string fill_endpoint(std::string_view url_template, const SemVer& current, const UpdatePlatform& platform);

// Reads an update manifest and picks this platform's entry. Nullopt when the offered version is
// not newer than `current` (the platform lookup comes first, so a manifest without this
// platform fails even then). Failure: the manifest's fault.
std::expected<std::optional<OfferedUpdate>, std::string> read_manifest(std::string_view body, const SemVer& current,
                                                                       const UpdatePlatform& platform);

// The whole check over the configured endpoints (connect 10 s, whole request 30 s). An endpoint
// whose reply does not arrive whole counts as unanswered: its transport text is the last error.
std::expected<std::optional<OfferedUpdate>, std::string> check_update(const UpdaterSettings& settings,
                                                                      const SemVer& current,
                                                                      const UpdatePlatform& platform);

// A download slower than `low_speed_bytes` per second over `low_speed_window` is given up, so a
// server that stops sending cannot hold the page at its start-up screen for the whole limit.
struct DownloadPace {
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{30};
};

// Downloads the offered file into memory (https only, redirects followed to https addresses only
// and at most 5 of them, connect 10 s, at most 30 minutes, the pace above).
// Failure: "Download request failed with status: {}" or the transport's text.
std::expected<std::string, std::string> download_update(const OfferedUpdate& update, const DownloadPace& pace = {});

// The control data's `Version` of the .deb at `file`, as dpkg reads it (dpkg-deb --field).
// Failure: "the update package's version could not be read: {}" with dpkg-deb's text.
std::expected<std::string, std::string> deb_package_version(const std::filesystem::path& file);

// The signature proves who made a package, not which version it is: the package's own version
// must be `offered` and above `running`, else it is not installed. Failure: "the update package's
// version {} is not a semantic version", "the update package is version {}, not the offered
// version {}", or "the update package's version {} is not newer than the running version {}".
std::expected<void, std::string> check_package_version(std::string_view package_version, const SemVer& offered,
                                                       const SemVer& running);

// Linux: writes the .deb into a new private folder "brisolet-update-{process id}-{hex}" of the
// temporary folder, checks its version (above), then runs `installer` (its words, the first a
// path, the package's path appended) and waits for it; the folder is removed afterwards whatever
// happened. dpkg-deb and the installer are given the package through the folder this process
// holds ("/proc/{process id}/fd/{n}/brisolet-update.deb"), so a folder renamed meanwhile does
// not change what they read. A temporary folder that others could change fails with the text of
// platform::make_unique_private_dir, which names it and TMPDIR. Success only when the installer exited with code 0; failure: the version check's
// text, the start failure's text, or how the installer ended. The installer does not run when
// the version check fails.
std::expected<void, std::string> install_deb_update(std::span<const std::uint8_t> package, const SemVer& offered,
                                                    const SemVer& running, const std::vector<std::string>& installer);

// Removes the package folders that rounds killed before their end left in the temporary folder
// (those whose process no longer runs).
void remove_update_leftovers();

// The command line that starts the installed program again: `program`, then the current launch's
// arguments without the program's path and without link arguments, as for the Windows installer.
std::vector<std::string> restart_command(const std::filesystem::path& program,
                                         std::span<const std::string> launch_args);

// Windows: the kind of the downloaded bytes and the installer's command line.
enum class WindowsUpdateKind { nsis_executable, zip_archive };
// "MZ" is an installer executable, "PK\3\4" a ZIP archive; anything else fails with
// "invalid updater binary format".
std::expected<WindowsUpdateKind, std::string> windows_update_kind(std::span<const std::uint8_t> bytes);
// The installer's arguments: "/P", "/R" (passive), "/UPDATE", "/ARGS", then the current launch's
// arguments without the program's path and without link arguments (a login code must not reach
// another process's command line).
std::vector<std::string> windows_installer_arguments(std::span<const std::string> launch_args);

// The installer command of this build (settings::kUpdateInstaller as words).
std::vector<std::string> configured_installer();

// The program that the installed package holds (settings::kUpdateInstalledProgram): the restart
// starts it, not the running file, which may be another copy (a build folder's, an unpacked one)
// that the package did not replace.
std::filesystem::path installed_program();

}  // namespace shell
