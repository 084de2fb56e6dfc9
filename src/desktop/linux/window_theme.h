#pragma once
// The window's light or dark look: GTK's dark-theme preference, which the web view's
// prefers-color-scheme follows too.

#include <functional>
#include <optional>
#include <string>

namespace gtk_shell {

// Remembers the system's own choice and calls `changed` with "light" or "dark" on the loop
// thread each time the window's theme changes. Call once, after GTK is initialised.
void watch_window_theme(std::function<void(const std::string&)> changed);

// "light" or "dark": the theme set by `set_window_theme`, else the system's.
std::string window_theme();

// "light" or "dark" sets the window's theme; nothing follows the system again.
void set_window_theme(const std::optional<std::string>& theme);

}  // namespace gtk_shell
