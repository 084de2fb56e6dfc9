#pragma once
// The application configuration that the desktop shell is built from. It is fixed when the
// program is built; nothing of it is read from a file at run time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/page_permissions.h"
#include "shell/app/semver.h"

namespace shell {

// One front-end file: its key ("/index.html", "/assets/index-….js") and its bytes as one brotli
// stream.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// The front end compiled into the program (generated at build time from ui/dist).
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> files;
};

// The generated table of the program's own front end; defined by the build step that embeds
// ui/dist (linked into the program only).
EmbeddedAssetTable embedded_front_end();

struct WindowSettings {
  std::string label;        // "main"
  std::string title;        // "Brisolet"
  std::string start_page;   // "index.html"
  double width = 0;         // logical pixels
  double height = 0;
  bool create_at_start = true;
  bool centred = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool file_drop = true;
  bool shadow = true;
};

struct UpdaterSettings {
  // URL templates, https only, with {{target}}, {{arch}}, {{current_version}} (and
  // {{bundle_type}}), plain or percent-encoded.
  std::vector<std::string> endpoints;
  // Base64 of a whole minisign public-key file (comment line naming the key id, key line).
  std::string pubkey;
  // How long a round waits for another round of the user (the page's start-up check, another
  // instance's) to end before it answers as if nothing were offered.
  std::chrono::milliseconds round_wait{std::chrono::seconds(20)};
};

struct AppSettings {
  std::string product_name;   // "Brisolet"
  std::string version;        // "2.4.0"
  std::string identifier;     // "com.orvek.brisolet": single-instance name, data folder
  std::vector<WindowSettings> windows;   // exactly one, "main"
  std::vector<std::string> deep_link_schemes;  // {"brisolet"}
  UpdaterSettings updater;
};

struct PackageInfo {
  std::string name;          // "Brisolet"
  SemVer version;            // 2.4.0
  std::string authors;
  std::string description;
  std::string package_name;  // "brisolet"
};

// The default window icon: raw 8-bit RGBA rows, top to bottom, no padding.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppSettings settings;
  EmbeddedAssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  PagePermissionTable permissions;
};

// Builds the configuration around the given front-end files. Reads nothing else and has no side
// effects; its failures (none expected: every parse is of a fixed text) are fatal to the caller.
std::expected<AppContext, std::string> build_app_context(EmbeddedAssetTable assets);

// One page file as served: its uncompressed bytes and the MIME type of the key that was served.
struct Asset {
  std::string bytes;
  std::string mime;
  std::string key;  // the key that matched ("/index.html" for a fallback)
};

// Resolves a request path of the app's scheme against the asset table: one trailing "/" removed,
// percent-decoded, an empty path is "index.html", else its leading "/" dropped; then the keys
// "/{path}", "/{path}.html", "/{path}/index.html" and "/index.html" are tried in this order. A
// stream that fails to decode counts as a miss. Failure: "asset not found: {path}".
std::expected<Asset, std::string> resolve_asset(const AppContext& context, std::string_view url_path);
std::expected<Asset, std::string> resolve_asset(const EmbeddedAssetTable& table, std::string_view url_path);

// The Content-Security-Policy header value that every page file is served with: only the app's
// own scripts run (no inline script, no event-handler attributes, no remote script).
std::string_view content_security_policy();

// The scheme and origin the page is served from.
inline constexpr std::string_view kAppScheme = "brisolet-app";
inline constexpr std::string_view kAppOrigin = "brisolet-app://app";

}  // namespace shell
