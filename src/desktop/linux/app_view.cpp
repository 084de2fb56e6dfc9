#include "desktop/linux/app_view.h"

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "desktop/linux/input_order.h"
#include "desktop/linux/page_bridge.h"
#include "desktop/linux/page_script.h"
#include "platform/graphics_device.h"
#include "platform/private_folder.h"

namespace gtk_shell {

namespace {

// The app page itself: what the main frame may show.
bool is_app_page(std::string_view uri) {
  const std::string origin(shell::kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// The app page, or a document it made (a blob: of its origin), which a frame inside it may show.
bool is_app_uri(std::string_view uri) {
  return is_app_page(uri) || uri.starts_with("blob:" + std::string(shell::kAppOrigin) + "/");
}

bool opened_by_system(std::string_view uri) {
  for (std::string_view prefix : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.size() >= prefix.size() && g_ascii_strncasecmp(uri.data(), prefix.data(), prefix.size()) == 0) return true;
  }
  return false;
}

// The type the file is served with: the key's MIME type, with the UTF-8 charset added to text
// types that name none (WebKit would otherwise read a page without a charset as Latin-1, and
// Chinese text turns into mojibake).
std::string served_type(const std::string& mime) {
  const bool textual = mime.starts_with("text/") || mime == "application/javascript" || mime == "application/json" ||
                       mime == "image/svg+xml" || mime == "application/xml";
  if (!textual || mime.find("charset=") != std::string::npos) return mime;
  return mime + "; charset=utf-8";
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<GtkHost*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // One origin only: brisolet-app://app/. Another host would be another origin with its own
  // storage and no right to the bridge.
  if (uri == nullptr || !is_app_uri(uri)) {
    fail_request(request, fmt::format("asset not found: {}", path != nullptr ? path : ""));
    return;
  }
  auto asset = shell::resolve_asset(host.app_context(), path != nullptr ? path : "");
  if (!asset) {
    fail_request(request, asset.error());
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type = served_type(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  const std::string policy(shell::content_security_policy());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Keeps the view on the app's page. Navigations elsewhere never happen in it; the ones a person
// asked for (a click on a link, a link opening a new window) go to the system's default handler
// when the opener's scope allows them. No second web view is ever made. A navigation's decision
// does not tell the main frame from a frame inside the page, so a frame may load an about: or a
// blob: document of the page's; the main frame is held to the app page by the response decision,
// which does tell them apart, and by on_load_changed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri != nullptr && is_app_page(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto& host = *static_cast<GtkHost*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(target) || target == "about:blank" || target == "about:srcdoc")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  const bool asked = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action);
  if (asked && opened_by_system(target)) (void)open_url_in_scope(host, target);
  return TRUE;
}

// The app page the view last showed, with its fragment (the page's route): where the view goes
// back to when it is taken off the app page.
struct ShownPage {
  GtkHost* host;
  std::string uri;
};

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_page(uri)) static_cast<ShownPage*>(data)->uri = uri;
}

// WebKit asks no decision at all for a main-frame navigation to about:blank or about:srcdoc, nor
// one for its response: the empty document is committed at once. The view then goes back to the
// entry it came from when that is the app page it showed (WebKit's page cache may even keep its
// state), else loads that page again (the start page when it showed none).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_app_page(uri)) return;
  const auto& shown = *static_cast<ShownPage*>(data);
  WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  const char* back_uri = back != nullptr ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  if (back_uri != nullptr && !shown.uri.empty() && shown.uri == back_uri) return webkit_web_view_go_back(view);
  const std::string page = shown.uri.empty() ? start_page_uri(shown.host->app_context()) : shown.uri;
  webkit_web_view_load_uri(view, page.c_str());
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& host = *static_cast<GtkHost*>(data);
  const auto& package = host.app_context().package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                      static_cast<guint64>(package.version.minor),
                                      static_cast<guint64>(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Native file drops. WebKit's own drop gives the page file names only, so the shell sends the
// real paths as "drag-drop" events: "enter" once the dragged paths are known, "over" while the
// pointer moves, "drop" and "leave". GTK sends drag-leave before drag-drop, so "leave" waits
// for the loop's next turn and is dropped when a drop came first.
struct DropState {
  GtkHost* host;
  bool entered = false;
  bool dropped = false;
  std::vector<std::string> paths;
};

nlohmann::ordered_json drop_event(const char* type, const std::vector<std::string>& paths, int x, int y, bool with_paths) {
  nlohmann::ordered_json event{{"type", type}};
  event["paths"] = with_paths ? nlohmann::ordered_json(paths) : nlohmann::ordered_json::array();
  event["position"] = {{"x", x}, {"y", y}};
  return event;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  state.paths = std::move(paths);
  if (!state.entered) {
    state.entered = true;
    state.dropped = false;
    state.host->emit("drag-drop", drop_event("enter", state.paths, x, y, true));
  }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.entered) state.host->emit("drag-drop", drop_event("over", state.paths, x, y, false));
  return FALSE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.entered) {
    state.dropped = true;
    state.entered = false;
    state.host->emit("drag-drop", drop_event("drop", state.paths, x, y, true));
  }
  return FALSE;
}

gboolean emit_leave(gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (state.entered && !state.dropped) {
    state.entered = false;
    state.host->emit("drag-drop", drop_event("leave", state.paths, 0, 0, false));
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) { g_idle_add(emit_leave, data); }

// When WebKit's page process ends (a crash, the memory limit), the view shows nothing until it
// loads again. It loads the app page once more, once per run: a page whose process keeps ending
// is left ended rather than reloaded for ever.
struct PageProcess {
  const shell::AppContext* context;
  bool reloaded = false;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& state = *static_cast<PageProcess*>(data);
  const char* how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                                                                        : "was ended";
  if (state.reloaded) {
    std::fprintf(stderr, "the page process %s again: the window stays without its page\n", how);
    std::fflush(stderr);
    return;
  }
  state.reloaded = true;
  std::fprintf(stderr, "the page process %s: reloading the app page\n", how);
  std::fflush(stderr);
  // The page the view showed, when it is the app's own (a blob: address does not outlive its
  // process); else the start page.
  const char* shown = webkit_web_view_get_uri(view);
  const std::string origin(shell::kAppOrigin);
  const std::string page = shown != nullptr && std::string_view(shown).starts_with(origin + "/")
                               ? std::string(shown)
                               : start_page_uri(*state.context);
  webkit_web_view_load_uri(view, page.c_str());
}

void on_website_data_fetched(GObject* manager, GAsyncResult* result, gpointer) {
  GList* data = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  g_list_free_full(data, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

gboolean on_idle_after_map(gpointer) {
  prepare_page_calls();
  return G_SOURCE_REMOVE;
}

// WebKit starts its network process when the first load needs it, and the page's first request
// waits for that start. A question only the network process answers (which sites hold cookies;
// the answer is dropped) starts it sooner: as soon as the window is on screen (its map event), so
// that its start does not delay the window, and still well before the page process, started
// with the view, asks for the page. JavaScriptCore starts then too (some 10 ms here), in the time
// the page process takes to start (some 250 ms), instead of before the page's first call.
gboolean on_window_mapped(GtkWidget* window, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_window_mapped), data);
  webkit_website_data_manager_fetch(webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(data)),
                                    WEBKIT_WEBSITE_DATA_COOKIES, nullptr, on_website_data_fetched, nullptr);
  g_idle_add(on_idle_after_map, nullptr);
  return FALSE;
}

void on_view_mapped(GtkWidget* view, gpointer) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_view_mapped), nullptr);
  g_signal_connect(gtk_widget_get_toplevel(view), "map-event", G_CALLBACK(on_window_mapped), view);
}

}  // namespace

std::string start_page_uri(const shell::AppContext& context) {
  std::string page = "index.html";
  for (const auto& window : context.settings.windows) {
    if (window.label == "main" && !window.start_page.empty()) page = window.start_page;
  }
  return fmt::format("{}/{}", shell::kAppOrigin, page);
}

std::expected<WebKitWebView*, std::string> create_app_view(GtkHost& host, bool automation) {
  const std::string identifier = host.app_context().settings.identifier;
  const std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / identifier).string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identifier).string();
  // WebKit makes its folders under the umask (0755 folders, 0644 files), and the page's web
  // storage below the data folder holds the store's access and refresh tokens. Private base
  // folders keep everything WebKit puts below them from other users, also in a folder an
  // earlier version left open.
  for (const std::string& folder : {data_dir, cache_dir}) {
    if (auto made = platform::make_folder_private(folder); !made) {
      return std::unexpected(fmt::format("the web view's folder cannot be made private: {}", made.error()));
    }
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(shell::kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page needs crypto.subtle. CORS-enabled: the module script loads with crossorigin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(page_script());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  install_page_bridge(host, content);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  keep_clicks_behind_keys(view, content);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view, "map", G_CALLBACK(on_view_mapped), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, WebKit's compositor draws each frame in software GL on the processor: the
  // overlay scroll bar that a pointer move over the content area shows and fades out again then
  // keeps some cores busy for seconds, and every key costs three times what it does when WebKit
  // paints the page itself. With a GPU, WebKit's own choice stands; so does the user's, made with
  // either variable WebKit reads, which the policy set here would override.
  const bool user_chose = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr ||
                          g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
  if (!user_chose && !platform::has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  auto* shown = new ShownPage{&host, {}};
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), shown);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shown);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  auto* page_process = new PageProcess{&host.app_context(), false};
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), page_process);

  auto* drops = new DropState{&host, false, false, {}};
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drops);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), drops);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), drops);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), drops);
  return view;
}

}  // namespace gtk_shell
