/*
 * Carries out the separate steps of a self-update: checking the settings, asking the endpoints for
 * a manifest, downloading the offered file, installing a .deb and building the command that
 * restarts the program. The offer that check_update returns feeds download_update, and its version
 * goes with the downloaded bytes into install_deb_update. The signature is only read and carried
 * along in the offer; the install step looks at the package's version alone, so the signature has
 * to be checked between download and install. The steps share no changing state, and failures
 * travel as text in std::expected.
 */
#include "shell/updater/updater.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "net/http_client.h"
#include "net/web_url.h"
#include "platform/private_temp_dir.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "shell/app/deep_link_rule.h"

namespace shell {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kCheckTimeout = std::chrono::seconds(30);
// Long enough for a large package over a slow line, but a silent server cannot hold the call
// for ever.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);
// 512 MiB. The download is collected in memory, so this also bounds what a server can make the
// process hold.
constexpr std::size_t kMaxDownloadBytes = 512u * 1024 * 1024;
// A release host usually answers the asset address with a redirect to a content host.
constexpr long kMaxDownloadRedirects = 5;

// The manifest's spelling of the processor the program was compiled for.
#if defined(__x86_64__)
constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kBuildArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kBuildArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kBuildArch = "riscv64";
#else
#error "no update platform key for this processor"
#endif

constexpr std::string_view kUserAgent = "brisolet-updater/1.0";

// The start of each round's package folder name; the process id follows, so that a later round
// can tell the folders of killed rounds from those of rounds still running.
constexpr std::string_view kUpdateFolderPrefix = "brisolet-update";
// dpkg, which every system that installs our .deb has, reads the package's control data itself:
// whatever compression the control archive uses, its answer is the version dpkg installs.
constexpr std::string_view kDpkgDeb = "/usr/bin/dpkg-deb";

// Only the end is trimmed, which is enough for a tool's line output: "1.4.0\n" becomes "1.4.0".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The search goes on after the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty, since an empty text matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An address that does not parse counts as not https.
bool is_https(std::string_view url) {
  auto parsed = net::parse_web_url(url);
  return parsed && parsed->scheme == "https";
}

std::string list_keys(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) text += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", keys[i]);
  return text + "]";
}

// A null member is reported like a missing one; a member of another type gets its own message.
std::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::unexpected(fmt::format("the `{}` field was not set on the updater response", key));
  if (!it->is_string()) return std::unexpected(fmt::format("the `{}` field of the updater response is not a string", key));
  return it->get<std::string>();
}

// The launch's arguments after the program's path, without link arguments: a login code must
// not reach another process's command line.
void append_launch_args(std::vector<std::string>& to, std::span<const std::string> launch_args) {
  // Index 0 is the program's path. An empty list is fine too, as the loop then does not run.
  for (std::size_t i = 1; i < launch_args.size(); ++i) {
    if (!link_text(launch_args[i])) to.push_back(launch_args[i]);
  }
}

}  // namespace

UpdatePlatform this_platform() { return UpdatePlatform{"linux", std::string(kBuildArch), "deb"}; }

// The more specific key comes first because read_manifest takes the first one present:
// "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(const UpdatePlatform& platform) {
  return {fmt::format("{}-{}-{}", platform.target, platform.arch, platform.bundle_type),
          fmt::format("{}-{}", platform.target, platform.arch)};
}

std::expected<void, std::string> check_updater_settings(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  for (const std::string& endpoint : settings.endpoints) {
    // A case-sensitive test of the raw template, before its placeholders are filled; check_update
    // parses the filled address later.
    if (!endpoint.starts_with("https://")) {
      return std::unexpected(fmt::format("The updater endpoint must use the `https` scheme: {}", endpoint));
    }
  }
  return {};
}

std::string fill_endpoint(std::string_view url_template, const SemVer& current, const UpdatePlatform& platform) {
  std::string url(url_template);
  // Held in a named string because the list below only keeps views of the text.
  const std::string version = to_string(current);
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"current_version", version},
                                    {"target", platform.target},
                                    {"arch", platform.arch},
                                    {"bundle_type", platform.bundle_type}}) {
    // The percent-encoded form is matched with upper-case hex digits only, as in
    // "%7B%7Btarget%7D%7D".
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
    // In a format string a doubled brace prints one brace, so this builds "{{target}}". A template
    // path "/{{target}}/{{arch}}" becomes "/linux/x86_64".
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  }
  return url;
}

std::expected<std::optional<OfferedUpdate>, std::string> read_manifest(std::string_view body, const SemVer& current,
                                                                       const UpdatePlatform& platform) {
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected(std::string("the updater response is not a JSON object"));
  }
  auto version_text = text_member(manifest, "version");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version) return std::unexpected(version.error());

  OfferedUpdate update;
  update.version = std::move(*version);
  // Two manifest shapes are accepted: one with an entry per platform, and one whose `url` and
  // `signature` stand at the top level. A null `platforms` counts as the second.
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the `platforms` field of the updater response is not an object"));
    const auto keys = platform_keys(platform);
    // Points into `manifest`, which must therefore stay alive and unchanged while the entry is
    // read.
    const nlohmann::json* entry = nullptr;
    for (const std::string& key : keys) {
      // Presence alone decides. If the specific key exists but its entry is faulty, the manifest
      // fails; the general key is not tried instead.
      if (const auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (entry == nullptr) {
      return std::unexpected(fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                                         list_keys(keys)));
    }
    if (!entry->is_object()) return std::unexpected(std::string("a platform entry of the updater response is not an object"));
    auto url = text_member(*entry, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = text_member(*entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    update.url = std::move(*url);
    update.signature = std::move(*signature);
  } else {
    auto url = text_member(manifest, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = text_member(manifest, "signature");
    if (!signature) return std::unexpected(signature.error());
    update.url = std::move(*url);
    update.signature = std::move(*signature);
  }
  // An equal or older version is a success without an offer, not an error: running 2.1.0 and
  // offered 2.1.0 gives an empty optional.
  if (compare_semver(update.version, current) <= 0) return std::optional<OfferedUpdate>{};
  return std::optional<OfferedUpdate>{std::move(update)};
}

std::expected<std::optional<OfferedUpdate>, std::string> check_update(const UpdaterSettings& settings,
                                                                      const SemVer& current,
                                                                      const UpdatePlatform& platform) {
  net::HttpClient client(net::ClientSettings{kCheckTimeout, kConnectTimeout});
  std::optional<std::string> last_error;
  for (const std::string& endpoint : settings.endpoints) {
    const std::string url = fill_endpoint(endpoint, current, platform);
    // A filled address that does not parse ends the whole check, unlike a failed request, which
    // moves on to the next endpoint.
    if (auto parsed = net::parse_web_url(url); !parsed) return std::unexpected(fmt::format("invalid updater URL {}: {}", url, parsed.error()));
    net::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
    auto response = client.send(request);
    if (!response) {
      last_error = response.error();
      continue;
    }
    // The status is not kept as an error. If every endpoint answers 500, the caller gets the
    // general text at the end; if another one failed in transport, that text is returned.
    if (response->status < 200 || response->status > 299) continue;
    // "No content" means no update and ends the search. It must be handled before read_manifest,
    // which would reject the empty body as invalid JSON.
    if (response->status == 204) return std::optional<OfferedUpdate>{};
    auto read = read_manifest(response->body, current, platform);
    if (!read) {
      last_error = read.error();
      continue;
    }
    // The first manifest that can be read settles the matter, even when it offers nothing newer;
    // later endpoints are not asked.
    return read;
  }
  if (last_error) return std::unexpected(*last_error);
  return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
}

std::expected<std::string, std::string> download_update(const OfferedUpdate& update, const DownloadPace& pace) {
  // The address comes from the manifest, so the settings check, which looks at the endpoints only,
  // has not covered it.
  if (!is_https(update.url)) return std::unexpected(fmt::format("the update download address is not https: {}", update.url));
  net::HttpClient client(net::ClientSettings{.request_timeout = kDownloadTimeout,
                                             .connect_timeout = kConnectTimeout,
                                             .low_speed_bytes = pace.low_speed_bytes,
                                             .low_speed_window = pace.low_speed_window});
  net::Request request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUserAgent)}};
  std::string body;
  bool too_large = false;
  net::StreamHandlers handlers;
  // Every status is let through here and judged after the transfer, so the body of an error reply
  // is collected too, under the same size limit.
  handlers.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return true; };
  handlers.max_redirects = kMaxDownloadRedirects;
  handlers.on_data = [&](std::span<const char> chunk) {
    // Tested before appending, so `body` never grows past the limit; a file of exactly 512 MiB is
    // still accepted.
    if (body.size() + chunk.size() > kMaxDownloadBytes) {
      // Remembers why the transfer was stopped, so that the caller reads about the size and not
      // about a broken transfer.
      too_large = true;
      return false;
    }
    body.append(chunk.data(), chunk.size());
    return true;
  };
  auto response = client.stream(request, handlers);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("Download request failed with status: {}", response->status));
  }
  // Comes before the test of the body's result, so that a stop caused by the limit is reported as
  // such.
  if (too_large) return std::unexpected(std::string("the update download is too large"));
  // A reply can start well and still break off. Without this test a partial file would be returned
  // as the whole one.
  if (!response->body) return std::unexpected(response->body.error());
  return body;
}

std::expected<std::string, std::string> deb_package_version(const std::filesystem::path& file) {
  const auto failed = [](std::string_view cause) {
    return std::unexpected(fmt::format("the update package's version could not be read: {}", cause));
  };
  // Asked for a single field, dpkg-deb prints just its value, without the field's name.
  auto ran = platform::run_process(std::string(kDpkgDeb), {"--field", file.string(), "Version"});
  if (!ran) return failed(ran.error());
  if (!ran->exited || ran->exit_code != 0) {
    // The tool's own error text is preferred; how it ended is told only when it printed nothing.
    // The exit code counts only if the process exited, otherwise the signal does.
    std::string cause = trimmed(ran->err);
    if (cause.empty()) cause = ran->exited ? fmt::format("dpkg-deb ended with exit code {}", ran->exit_code)
                                           : fmt::format("dpkg-deb was ended by signal {}", ran->signal);
    return failed(cause);
  }
  std::string version = trimmed(std::move(ran->out));
  // A successful run with blank output stops here, with a clearer message than the version parser
  // could give.
  if (version.empty()) return failed("the package has no Version field");
  return version;
}

std::expected<void, std::string> check_package_version(std::string_view package_version, const SemVer& offered,
                                                       const SemVer& running) {
  // Debian allows versions that the semantic-version grammar does not, such as one with an epoch,
  // "1:2.0.0".
  auto version = parse_semver(package_version);
  if (!version) return std::unexpected(fmt::format("the update package's version {} is not a semantic version", package_version));
  // The very version offered, its build part too: the signature binds the file to the offer.
  if (compare_semver(*version, offered) != 0 || version->build != offered.build) {
    return std::unexpected(fmt::format("the update package is version {}, not the offered version {}", package_version,
                                       to_string(offered)));
  }
  // Holds even if the offer itself was not newer. With 2.1.0 running and 2.0.0 both offered and
  // packaged, the test above passes and this one refuses the downgrade.
  if (compare_semver(*version, running) <= 0) {
    return std::unexpected(fmt::format("the update package's version {} is not newer than the running version {}",
                                       package_version, to_string(running)));
  }
  return {};
}

std::expected<void, std::string> install_deb_update(std::span<const std::uint8_t> package, const SemVer& offered,
                                                    const SemVer& running, const std::vector<std::string>& installer) {
  // Both front() and begin() + 1 below need at least one word.
  if (installer.empty()) return std::unexpected(std::string("no update installer is configured"));
  auto made = platform::make_unique_private_dir(platform::temp_directory(),
                                                fmt::format("{}-{}", kUpdateFolderPrefix, platform::process_id()));
  if (!made) return std::unexpected(made.error());
  // Removed on every way out: the installer has read the package once it has ended.
  const platform::TempFolder folder = std::move(*made);
  // Written, read and installed through the folder held, never by its name again: the file that
  // dpkg-deb reads is the one the installer is given, and the one written here.
  auto file = folder.write_new_file("brisolet-update.deb", package);
  if (!file) return std::unexpected(file.error());
  auto version = deb_package_version(*file);
  if (!version) return std::unexpected(version.error());
  // Must stay ahead of the installer's start: once that has run, a wrong version can no longer be
  // refused.
  if (auto fits = check_package_version(*version, offered, running); !fits) return std::unexpected(fits.error());
  // Waited for as a child: pkexec refuses to act for a process whose parent has gone.
  std::vector<std::string> args(installer.begin() + 1, installer.end());
  // The package goes last. Installer words "a", "b", "c" start "a" with the arguments "b", "c" and
  // the package's path.
  args.push_back(file->string());
  auto ended = platform::run_process(installer.front(), args);
  if (!ended) return std::unexpected(fmt::format("the update installer could not be started: {}", ended.error()));
  // Looked at before the exit code, which means nothing for a process ended by a signal.
  if (!ended->exited) return std::unexpected(fmt::format("the update installer was ended by signal {}", ended->signal));
  if (ended->exit_code != 0) {
    return std::unexpected(fmt::format("the update installer ended with exit code {}", ended->exit_code));
  }
  return {};
}

// Uses the same prefix that install_deb_update gives its folders. If the prefix changes, folders
// left under the former one are no longer found.
void remove_update_leftovers() { platform::remove_stale_private_dirs(platform::temp_directory(), kUpdateFolderPrefix); }

std::vector<std::string> restart_command(const std::filesystem::path& program,
                                         std::span<const std::string> launch_args) {
  // Linux names a running image whose file was replaced "{path} (deleted)"; the path itself then
  // holds the new program, which is the one to start.
  std::string path = program.string();
  constexpr std::string_view replaced = " (deleted)";
  // Cuts the 10 characters of the mark, once and only at the end: "/usr/bin/app (deleted)" becomes
  // "/usr/bin/app". Other paths stay as they are.
  if (path.ends_with(replaced)) path.resize(path.size() - replaced.size());
  std::vector<std::string> command{std::move(path)};
  append_launch_args(command, launch_args);
  return command;
}

// Judges by the first bytes only. The size tests come first so that short or empty input is
// refused without reading past its end. The ZIP mark is that of a first file entry, so an archive
// without entries, which begins differently, is refused as well.
std::expected<WindowsUpdateKind, std::string> windows_update_kind(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return WindowsUpdateKind::nsis_executable;
  if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4) {
    return WindowsUpdateKind::zip_archive;
  }
  return std::unexpected(std::string("invalid updater binary format"));
}

std::vector<std::string> windows_installer_arguments(std::span<const std::string> launch_args) {
  // "/ARGS" has to stay last, because the launch's arguments follow directly after it.
  std::vector<std::string> args{"/P", "/R", "/UPDATE", "/ARGS"};
  append_launch_args(args, launch_args);
  return args;
}

// Splits the build setting at the unit separator character, so a word may contain spaces. An empty
// setting gives no words, which install_deb_update refuses.
std::vector<std::string> configured_installer() {
  std::vector<std::string> words;
  std::string_view rest = settings::kUpdateInstaller;
  // A separator at the very end adds no empty word, but two in a row do: "a", separator,
  // separator, "b" gives "a", "" and "b".
  while (!rest.empty()) {
    const auto end = rest.find('\x1f');
    words.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return words;
}

std::filesystem::path installed_program() { return settings::kUpdateInstalledProgram; }

}  // namespace shell
