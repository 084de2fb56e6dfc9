#pragma once
// The window's light or dark look: GTK's dark-theme preference, which the web view's
// prefers-color-scheme follows too.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gtk_shell {

// Remembers the system's own choice and calls `changed` with "light" or "dark" on the loop
// thread each time the window's theme changes. Call once, after GTK is initialised and before the
// window is made. `remembered` is the file that keeps the page's last choice from one run to the
// next: a choice found there ("light" or "dark"; anything else follows the system) is the
// window's theme from now on, without a call of `changed`, so that the window's first frame and
// the page's colour-scheme query have it before the page has loaded and gives it again.
void watch_window_theme(std::filesystem::path remembered, std::function<void(const std::string&)> changed);

// "light" or "dark": the theme set by `set_window_theme`, else the system's.
std::string window_theme();

// "light" or "dark" sets the window's theme; nothing follows the system again. The choice is
// first written to the remembered file when it differs from the one there; when that write
// fails, the theme stays as it was and the failure is "cannot remember the window theme in
// {file}: {cause}".
std::expected<void, std::string> set_window_theme(const std::optional<std::string>& theme);

}  // namespace gtk_shell
