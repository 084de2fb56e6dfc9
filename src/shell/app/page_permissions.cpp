/*
 * Decides whether a page's call may run, in two stages. check_permission first collects the grants
 * of the operation that fit the calling window and origin; then admit_page_call takes the path
 * arguments named in kPathArguments and tests each against the scope lists those grants bring
 * along. A grant alone is therefore not enough for an operation with path arguments: some scope
 * list must also allow the path. default_page_permissions builds the table that both stages read,
 * and the table is passed in as const, so checks do not change it.
 */
#include "shell/app/page_permissions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace shell {
namespace {

// The operations the window "main" is granted, by group, as the page calls them.
constexpr std::array<std::string_view, 123> kGranted{
    // application (7)
    "app|version", "app|name", "app|identifier", "app|bundle-type", "app|shell-version", "app|register-listener",
    "app|remove-listener",
    // events (4)
    "event|emit", "event|emit-to", "event|listen", "event|unlisten",
    // images (5)
    "image|new", "image|from-bytes", "image|from-path", "image|rgba", "image|size",
    // menus (22)
    "menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove-at", "menu|items",
    "menu|get", "menu|popup", "menu|create-default", "menu|set-as-app-menu", "menu|set-as-window-menu", "menu|text",
    "menu|set-text", "menu|is-enabled", "menu|set-enabled", "menu|set-accelerator", "menu|set-as-windows-menu",
    "menu|set-as-help-menu", "menu|is-checked", "menu|set-checked", "menu|set-icon",
    // paths (8)
    "path|basename", "path|dirname", "path|extname", "path|is-absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve-directory",
    // resources (1)
    "resources|close",
    // tray (11)
    "tray|new", "tray|get-by-id", "tray|remove-by-id", "tray|set-icon", "tray|set-menu", "tray|set-tooltip",
    "tray|set-title", "tray|set-visible", "tray|set-temp-dir-path", "tray|set-icon-as-template",
    "tray|set-show-menu-on-left-click",
    // web views (4)
    "webview|get-all-webviews", "webview|internal-toggle-devtools", "webview|webview-position",
    "webview|webview-size",
    // window (27): queries, the maximise toggle and the theme
    "window|get-all-windows", "window|scale-factor", "window|inner-position", "window|outer-position",
    "window|inner-size", "window|outer-size", "window|is-fullscreen", "window|is-minimized", "window|is-maximized",
    "window|is-focused", "window|is-decorated", "window|is-resizable", "window|is-maximizable",
    "window|is-minimizable", "window|is-closable", "window|is-visible", "window|is-enabled", "window|title",
    "window|current-monitor", "window|primary-monitor", "window|monitor-from-point", "window|available-monitors",
    "window|cursor-position", "window|theme", "window|is-always-on-top", "window|internal-toggle-maximize",
    "window|set-theme",
    // deep links (3)
    "deep-link|get-current", "deep-link|is-registered", "deep-link|register",
    // dialogs (3)
    "dialog|message", "dialog|open", "dialog|save",
    // opener (2)
    "opener|open-url", "opener|reveal-item-in-dir",
    // file system (26); the last two are names of the plug-in's default set that run nothing
    "fs|copy-file", "fs|create", "fs|exists", "fs|fstat", "fs|lstat", "fs|stat", "fs|mkdir", "fs|open", "fs|read",
    "fs|read-dir", "fs|read-file", "fs|read-text-file", "fs|read-text-file-lines", "fs|read-text-file-lines-next",
    "fs|remove", "fs|rename", "fs|seek", "fs|truncate", "fs|ftruncate", "fs|watch", "fs|unwatch", "fs|write",
    "fs|write-file", "fs|write-text-file", "fs|meta", "fs|meta-recursive",
};

// The operations of the shell and its plug-ins that no permission set of the window "main"
// grants: those that change the window (apart from the theme and the maximise toggle), the other
// web-view operations, the update plug-in, and the operations left out of the default sets.
constexpr std::string_view kNotGranted[] = {
    // application
    "app|app-show", "app|app-hide", "app|default-window-icon", "app|set-app-theme", "app|set-dock-visibility",
    // window: creating, moving, sizing, retitling, hiding and closing it
    "window|create", "window|set-title", "window|close", "window|destroy", "window|minimize", "window|unminimize",
    "window|maximize", "window|unmaximize", "window|toggle-maximize", "window|show", "window|hide",
    "window|set-size", "window|set-min-size", "window|set-max-size", "window|set-size-constraints",
    "window|set-position", "window|center", "window|set-fullscreen", "window|set-focus", "window|set-resizable",
    "window|set-maximizable", "window|set-minimizable", "window|set-closable", "window|set-decorations",
    "window|set-shadow", "window|set-effects", "window|set-always-on-top", "window|set-always-on-bottom",
    "window|set-visible-on-all-workspaces", "window|set-content-protected", "window|set-skip-taskbar",
    "window|set-cursor-grab", "window|set-cursor-visible", "window|set-cursor-icon", "window|set-cursor-position",
    "window|set-ignore-cursor-events", "window|start-dragging", "window|start-resize-dragging",
    "window|request-user-attention", "window|set-icon", "window|set-progress-bar", "window|set-badge-count",
    "window|set-title-bar-style", "window|set-background-color", "window|set-enabled",
    // web views
    "webview|create-webview", "webview|create-webview-window", "webview|set-webview-position",
    "webview|set-webview-size", "webview|set-webview-focus", "webview|set-webview-zoom", "webview|webview-close",
    "webview|webview-show", "webview|webview-hide", "webview|reparent", "webview|print",
    "webview|clear-all-browsing-data", "webview|set-webview-background-color",
    // deep links, dialogs, opener
    "deep-link|unregister", "dialog|ask", "dialog|confirm", "opener|open-path",
    // the update plug-in
    "updater|check", "updater|download", "updater|install", "updater|download-and-install",
};

// The arguments that name paths, by operation, in the order the plug-in checks them.
struct PathArguments {
  std::string_view operation;
  // Selects the entry of global_scopes that is consulted along with the grants' own scope lists.
  std::string_view plugin;
  std::array<std::string_view, 2> keys;  // an empty key ends the list
};

// The names here serve only to find the arguments in the call. The value is then matched against
// scope entries whose key is "path", whether it came from "fromPath", "oldPath" or "paths". An
// operation without a row has no argument checked by admit_page_call.
constexpr PathArguments kPathArguments[] = {
    {"fs|copy-file", "fs", {"fromPath", "toPath"}},
    {"fs|create", "fs", {"path"}},
    {"fs|exists", "fs", {"path"}},
    {"fs|lstat", "fs", {"path"}},
    {"fs|stat", "fs", {"path"}},
    {"fs|mkdir", "fs", {"path"}},
    {"fs|open", "fs", {"path"}},
    {"fs|read-dir", "fs", {"path"}},
    {"fs|read-file", "fs", {"path"}},
    {"fs|read-text-file", "fs", {"path"}},
    {"fs|read-text-file-lines", "fs", {"path"}},
    {"fs|remove", "fs", {"path"}},
    {"fs|rename", "fs", {"oldPath", "newPath"}},
    {"fs|truncate", "fs", {"path"}},
    {"fs|watch", "fs", {"paths"}},
    {"fs|write-file", "fs", {"path"}},
    {"fs|write-text-file", "fs", {"path"}},
    {"opener|reveal-item-in-dir", "opener", {"path"}},
};

// A grant for local origins on the window labelled "main". Without a scope number it adds no scope
// list of its own, so only the plug-in's global list applies to it.
OperationGrant main_window_grant(std::optional<int> scope = std::nullopt) {
  return OperationGrant{{"main"}, true, scope};
}

// Matches the whole text, byte by byte and with case. Only "*" is special; other characters, "?"
// included, stand for themselves. With "a*c" and "abbc", the star first takes nothing, "c" fails
// against each "b" and the star grows by one each time, until "c" meets the last byte.
bool glob_at(std::string_view pattern, std::string_view text, bool literal_separator) {
  // Backtracking over the last "*" or "**" seen; the patterns are short and fixed.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  bool star_crosses = false;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // A single "*" stops at "/" when literal_separator is set, while "**" crosses it. Without
      // literal_separator both cross. This must be read before the next loop skips the stars.
      star_crosses = !literal_separator || (p + 1 < pattern.size() && pattern[p + 1] == '*');
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
      continue;
    }
    // Lets the remembered star swallow one more byte and retries the pattern from just behind it.
    // A star that may not cross stops at a slash: "a*c" does not match "a/c" with
    // literal_separator set.
    if (star_p != std::string_view::npos && (star_crosses || text[star_t] != '/')) {
      ++star_t;
      t = star_t;
      p = star_p;
      continue;
    }
    return false;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern may only be stars, which can match
  // nothing: "tel:*" matches "tel:".
  return p == pattern.size();
}

// Visits the plug-in's global list first, then the list of each kept grant that has a scope
// number. A plug-in or number without a list is skipped, which adds neither an allowance nor a
// denial.
template <class Each>
void for_scope_entries(const PagePermissionTable& table, std::string_view plugin, std::span<const OperationGrant> kept,
                       Each each) {
  if (auto it = table.global_scopes.find(plugin); it != table.global_scopes.end()) each(it->second);
  for (const OperationGrant& grant : kept) {
    if (!grant.scope) continue;
    if (auto it = table.command_scopes.find(*grant.scope); it != table.command_scopes.end()) each(it->second);
  }
}

// Reads every list before deciding, so the order of lists and entries does not matter.
bool in_scope(const PagePermissionTable& table, std::string_view plugin, std::span<const OperationGrant> kept,
              std::string_view key, std::string_view value, bool literal_separator) {
  bool allowed = false;
  bool denied = false;
  for_scope_entries(table, plugin, kept, [&](const ScopeList& list) {
    for (const ScopeEntry& entry : list.allow) {
      if (entry.key == key && glob_match(entry.pattern, value, literal_separator)) allowed = true;
    }
    for (const ScopeEntry& entry : list.deny) {
      if (entry.key == key && glob_match(entry.pattern, value, literal_separator)) denied = true;
    }
  });
  // One matching deny entry outweighs any number of allow entries, even from another list. With no
  // matching allow entry the value is refused, so empty lists admit nothing.
  return allowed && !denied;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator) {
  return glob_at(pattern, text, literal_separator);
}

// Each granted name first gets one grant without a scope. The two text-file operations then get a
// second, scoped one, and check_permission returns both.
PagePermissionTable default_page_permissions() {
  PagePermissionTable table;
  for (std::string_view operation : kGranted) table.granted[std::string(operation)].push_back(main_window_grant());
  // The scoped grants of reading and writing a text file: what lets these two reach any path.
  table.granted["fs|read-text-file"].push_back(main_window_grant(1));
  // The numbers 1 and 2 tie a grant to its list in command_scopes and must agree with the two
  // lines below. A number without a list would be skipped, and the path would be refused.
  table.granted["fs|write-text-file"].push_back(main_window_grant(2));
  table.command_scopes[1] = ScopeList{{{"path", "**"}}, {}};
  table.command_scopes[2] = ScopeList{{{"path", "**"}}, {}};
  // Empty, so it allows no path by itself: "fs|stat" passes check_permission, but its path is then
  // refused. An allow entry added here would apply to every operation checked under "fs".
  table.global_scopes["fs"] = ScopeList{};
  // These entries have the key "url", so path_in_scope ignores them. url_in_scope matches without
  // literal_separator, so the single star also covers the slashes later in a URL.
  table.global_scopes["opener"] =
      ScopeList{{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}, {}};
  return table;
}

// Gives the grants that apply, never an empty list: when none fits, the result is an error.
// Callers pass the list on to the scope checks, which read the scope numbers from it.
std::expected<std::vector<OperationGrant>, std::string> check_permission(const PagePermissionTable& table,
                                                                         std::string_view operation,
                                                                         std::string_view window_label,
                                                                         bool local_origin) {
  std::vector<OperationGrant> kept;
  if (auto it = table.granted.find(operation); it != table.granted.end()) {
    for (const OperationGrant& grant : it->second) {
      if (grant.local_only && !local_origin) continue;
      for (const std::string& pattern : grant.window_patterns) {
        if (glob_match(pattern, window_label, true)) {
          kept.push_back(grant);
          // One fitting pattern is enough; going on could keep the same grant twice.
          break;
        }
      }
    }
  }
  if (kept.empty()) {
    // The message depends on the origin alone, so a remote page gets this text even for an
    // operation that nobody is granted.
    if (!local_origin) return std::unexpected(fmt::format("{} not allowed from a remote origin", operation));
    return std::unexpected(fmt::format("{} not allowed on window {}", operation, window_label));
  }
  return kept;
}

// True for names that are known but not granted as well, so it tells whether an operation exists,
// not whether it may run.
bool is_page_operation(std::string_view name) {
  if (std::find(kGranted.begin(), kGranted.end(), name) != kGranted.end()) return true;
  return std::find(std::begin(kNotGranted), std::end(kNotGranted), name) != std::end(kNotGranted);
}

// Runs the permission check before looking at the arguments, so a call that is not granted fails
// with that error whatever its arguments are. On success the kept grants go back to the caller, in
// the form that path_in_scope and url_in_scope take.
std::expected<std::vector<OperationGrant>, std::string> admit_page_call(const PagePermissionTable& table,
                                                                        std::string_view operation,
                                                                        const nlohmann::json& args,
                                                                        std::string_view window_label,
                                                                        bool local_origin) {
  auto kept = check_permission(table, operation, window_label, local_origin);
  if (!kept) return kept;
  const auto row = std::find_if(std::begin(kPathArguments), std::end(kPathArguments),
                                [&](const PathArguments& r) { return r.operation == operation; });
  if (row == std::end(kPathArguments)) return kept;
  for (std::string_view key : row->keys) {
    // A row such as {"path"} fills the first key and leaves the second empty, which ends the list.
    // "fs|rename" has both filled, and both paths must pass.
    if (key.empty()) break;
    // Stays null when the arguments are not an object or lack the key; both cases give the same
    // error, which names the key.
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
      if (auto it = args.find(key); it != args.end()) value = &*it;
    }
    const auto expected_text = [&] { return std::unexpected(fmt::format("invalid args `{}`: expected a string", key)); };
    if (value == nullptr) return expected_text();
    // fs|watch takes one path or a list of them.
    const bool list = key == "paths" && value->is_array();
    if (!list && !value->is_string()) return expected_text();
    // Brings both forms to one loop: a list is copied and a single string is wrapped in an array
    // of one. The loop keeps that temporary alive while it runs. The first element that is not a
    // string or is out of scope fails the whole call.
    for (const nlohmann::json& path : list ? *value : nlohmann::json::array({*value})) {
      if (!path.is_string()) return expected_text();
      if (auto scoped = path_in_scope(table, row->plugin, *kept, path.get_ref<const std::string&>()); !scoped) {
        return std::unexpected(scoped.error());
      }
    }
  }
  return kept;
}

// Matches with literal_separator set, so an allow entry needs "**" to reach into subfolders; a
// single "*" stays within one folder level. The path is compared as the text it was given, without
// being resolved.
std::expected<void, std::string> path_in_scope(const PagePermissionTable& table, std::string_view plugin,
                                               std::span<const OperationGrant> kept, std::string_view path) {
  if (!in_scope(table, plugin, kept, "path", path, true)) return std::unexpected(fmt::format("forbidden path: {}", path));
  return {};
}

// Differs from the path check in the entry key and in letting a single "*" run across slashes. A
// URL has to begin with an allowed prefix exactly as written, since matching does not fold case.
std::expected<void, std::string> url_in_scope(const PagePermissionTable& table, std::string_view plugin,
                                              std::span<const OperationGrant> kept, std::string_view url) {
  if (!in_scope(table, plugin, kept, "url", url, false)) {
    return std::unexpected(fmt::format("Not allowed to open url {}", url));
  }
  return {};
}

}  // namespace shell
