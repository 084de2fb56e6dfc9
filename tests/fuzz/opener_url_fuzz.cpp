// Fuzzes the opener's check of an address the page asks to open: GLib's URL parser writes it
// back, and the opener's URL scope decides. Never crashes; an accepted address normalises to
// itself (the scope checks and GIO opens the same text); an address the scope lets through is
// one of the schemes the scope names, as GIO will read it to pick the handler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <glib.h>

#include "desktop/linux/desktop_integration.h"
#include "shell/app/app_context.h"
#include "shell/app/page_permissions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::PagePermissionTable table = shell::default_page_permissions();
  static const auto kept = *shell::check_permission(table, "opener|open-url", "main", true);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = gtk_shell::normalise_url(input);
  if (!url) {
    if (!url.error().starts_with("invalid url: ")) std::abort();
    return 0;
  }
  if (auto again = gtk_shell::normalise_url(*url); !again || *again != *url) std::abort();
  if (!shell::url_in_scope(table, "opener", kept, *url)) return 0;
  char* scheme = g_uri_parse_scheme(url->c_str());
  const std::string read = scheme != nullptr ? scheme : "";
  g_free(scheme);
  if (read != "http" && read != "https" && read != "mailto" && read != "tel") std::abort();
  return 0;
}
