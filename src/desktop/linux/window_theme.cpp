#include "desktop/linux/window_theme.h"

#include <system_error>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "platform/file_read.h"
#include "platform/file_write.h"
#include "text/path_text.h"

namespace gtk_shell {

namespace {

struct ThemeState {
  bool system_prefers_dark = false;
  std::optional<std::string> chosen;
  std::string last;
  std::filesystem::path remembered;
  std::string remembered_choice;  // what the file holds
  std::function<void(const std::string&)> changed;
};

ThemeState& state() {
  static ThemeState s;
  return s;
}

// The look GTK gives now: the dark preference, or a theme that is dark by name ("Adwaita-dark").
bool gtk_looks_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  bool dark = prefer_dark;
  if (theme_name != nullptr) {
    gchar* lower = g_ascii_strdown(theme_name, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(theme_name);
  }
  return dark;
}

void on_settings_changed(GObject*, GParamSpec*, gpointer) {
  ThemeState& s = state();
  const std::string now = window_theme();
  if (now == s.last) return;
  s.last = now;
  if (s.changed) s.changed(now);
}

// The remembered file holds "light", "dark" or "system", the way the page gave it last.
std::string choice_text(const std::optional<std::string>& theme) { return theme ? *theme : "system"; }

// What the file holds; empty when it is missing, unreadable or longer than any choice.
std::string remembered_text(const std::filesystem::path& file) {
  auto bytes = platform::read_regular_file(file, 16);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{};
}

// Writes `theme` to the remembered file when the file holds another choice.
std::expected<void, std::string> remember(ThemeState& s, const std::optional<std::string>& theme) {
  if (s.remembered.empty()) return {};
  const std::string text = choice_text(theme);
  if (s.remembered_choice == text) return {};
  std::error_code ec;
  std::filesystem::create_directories(s.remembered.parent_path(), ec);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = platform::write_file_atomically(s.remembered, {data, text.size()}); !written) {
    return std::unexpected(fmt::format("cannot remember the window theme in {}: {}", text::path_text(s.remembered),
                                       written.error()));
  }
  s.remembered_choice = text;
  return {};
}

void apply_to_gtk(const ThemeState& s) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    const gboolean dark = s.chosen ? *s.chosen == "dark" : s.system_prefers_dark;
    // GTK reloads its theme's style sheets on every write of the setting, the same value too
    // (some 15 ms on the loop thread, at every start, when the page gives its preference).
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }
}

}  // namespace

void watch_window_theme(std::filesystem::path remembered, std::function<void(const std::string&)> changed) {
  ThemeState& s = state();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) {
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    s.system_prefers_dark = prefer_dark;
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_settings_changed), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_settings_changed), nullptr);
  }
  s.remembered = std::move(remembered);
  s.remembered_choice = remembered_text(s.remembered);
  if (s.remembered_choice == "light" || s.remembered_choice == "dark") {
    s.chosen = s.remembered_choice;
    apply_to_gtk(s);
  }
  s.last = window_theme();
  s.changed = std::move(changed);
}

std::string window_theme() {
  const ThemeState& s = state();
  if (s.chosen) return *s.chosen;
  return gtk_looks_dark() ? "dark" : "light";
}

std::expected<void, std::string> set_window_theme(const std::optional<std::string>& theme) {
  ThemeState& s = state();
  // Written first: a choice the next start would not find is refused, and this run keeps its
  // theme too, as the page expects of a refusal.
  if (auto remembered = remember(s, theme); !remembered) return remembered;
  s.chosen = theme;
  apply_to_gtk(s);
  on_settings_changed(nullptr, nullptr, nullptr);
  return {};
}

}  // namespace gtk_shell
