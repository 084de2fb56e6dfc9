#pragma once
// What the page may call of the shell's own and its plug-ins' operations. The program's own 18
// commands are not in this table: the dispatcher alone decides about them.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// One scope entry: {"path": glob} for the file-system plug-in, {"url": glob} for the opener.
struct ScopeEntry {
  std::string key;
  std::string pattern;
};

struct ScopeList {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct OperationGrant {
  std::vector<std::string> window_patterns;  // globs over the calling window's label ("main")
  bool local_only = true;                    // the page must be the app's own front end
  std::optional<int> scope;                  // a command scope number
};

struct PagePermissionTable {
  // Operation name ("fs|read-text-file") to its one to three grants.
  std::map<std::string, std::vector<OperationGrant>, std::less<>> granted;
  std::map<int, ScopeList> command_scopes;
  // Plug-in name ("fs", "opener") to its global scope.
  std::map<std::string, ScopeList, std::less<>> global_scopes;
};

// The table of this program (operation names as the page calls them, "module|operation").
PagePermissionTable default_page_permissions();

// The grants of `operation` that hold for a call from window `window_label` whose page is (or is
// not) the app's own. Failure, when none is left: "{operation} not allowed on window {label}"
// (or "... from a remote origin").
std::expected<std::vector<OperationGrant>, std::string> check_permission(const PagePermissionTable& table,
                                                                         std::string_view operation,
                                                                         std::string_view window_label,
                                                                         bool local_origin);

// Whether the plug-in `plugin` ("fs") may touch `path` under the kept grants: covered by an
// allowed "path" entry of the plug-in's global scope or of a kept grant's command scope, and by no
// denied entry. Failure: "forbidden path: {path}".
std::expected<void, std::string> path_in_scope(const PagePermissionTable& table, std::string_view plugin,
                                               std::span<const OperationGrant> kept, std::string_view path);

// The same for the opener's "url" entries. Failure: "Not allowed to open url {url}".
std::expected<void, std::string> url_in_scope(const PagePermissionTable& table, std::string_view plugin,
                                              std::span<const OperationGrant> kept, std::string_view url);

// Whether `name` is one of the operations of the shell or its plug-ins that a page can call, exactly
// as spelled: every granted one ("fs|read-file") and the ones the table leaves out
// ("window|set-title", "updater|check"). The program's own commands ("pack_web_to_zemo") are not.
bool is_page_operation(std::string_view name);

// The permission check of one call of page operation `operation` with arguments `args`, before
// anything of it runs: check_permission's refusal for an operation outside the table; then, for
// an operation that takes paths, each path argument in turn, which must be text ("invalid args
// `{key}`: expected a string"; the key "paths" of fs|watch also takes a list of texts) covered by
// the plug-in's scopes (path_in_scope's "forbidden path: {path}"). The kept grants on success.
std::expected<std::vector<OperationGrant>, std::string> admit_page_call(const PagePermissionTable& table,
                                                                        std::string_view operation,
                                                                        const nlohmann::json& args,
                                                                        std::string_view window_label,
                                                                        bool local_origin);

// The glob of the scope entries and window patterns: "*" stands for any run of characters other
// than "/", "**" for any run at all. With `literal_separator` false, "*" also crosses "/" (URLs).
bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator);

}  // namespace shell
