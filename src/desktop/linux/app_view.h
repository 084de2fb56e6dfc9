#pragma once
// The window's one web view: its own web context with a persistent data folder, the app scheme
// serving the embedded front end, the page bridge and user script, and the rules that keep the
// view on the app's own page.

#include <expected>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/linux/gtk_host.h"

namespace gtk_shell {

// Makes the view (not yet loaded), its data and cache folders below the user's XDG data and
// cache folders, named by the identifier, made private first (platform::make_folder_private).
// With `automation`, WebKit automation is allowed and the view is the one a WebDriver session
// drives (test builds only pass true). Fails with the reason when a folder cannot be made
// private (it is then not used).
std::expected<WebKitWebView*, std::string> create_app_view(GtkHost& host, bool automation);

// The address of the configured start page in the app scheme ("brisolet-app://app/index.html").
std::string start_page_uri(const shell::AppContext& context);

}  // namespace gtk_shell
