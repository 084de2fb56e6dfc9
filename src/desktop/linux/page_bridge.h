#pragma once
// The page's calls into the shell: one script message handler with reply, "brisolet". A call is
// {cmd, args}, the arguments as their JSON text made in the page (JSON.stringify), so that the
// loop can measure a call before converting any of it; its reply is always {ok: true, value} or
// {ok: false, error}. The program's own
// commands go to the dispatcher. Every operation of the shell and its plug-ins passes the page
// permission table first (refused by name outside it, by path or address outside its scopes);
// those this shell carries out (app, deep links, dialogs, text files, opener, window theme, event
// registration) then run here, the text files on the runtime's pool. Any other name is not found.

#include <webkit2/webkit2.h>

#include "desktop/linux/gtk_host.h"

namespace gtk_shell {

// Registers the handler on `manager`. `host` outlives the web view.
void install_page_bridge(GtkHost& host, WebKitUserContentManager* manager);

// Starts JavaScriptCore in this process ahead of the page's first call. WebKit turns each call
// into a JavaScriptCore value here, and the first one would otherwise wait for that start.
void prepare_page_calls();

// Whether the view currently shows the app's own page (its origin is the app scheme's).
bool shows_app_origin(WebKitWebView* view);

// Opens `url` with the system's default handler when the opener's scope allows it (the same
// check as the page's "opener|open-url"). Failure: the refusal or GIO's message.
std::expected<void, std::string> open_url_in_scope(GtkHost& host, std::string_view url);

}  // namespace gtk_shell
