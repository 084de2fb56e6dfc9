#include "desktop/linux/desktop_module.h"

#include <gtk/gtk.h>

#include <filesystem>

#include <fmt/format.h>

#include "desktop/linux/app_view.h"
#include "desktop/linux/file_dialogs.h"
#include "desktop/linux/gtk_host.h"
#include "desktop/linux/instance_hand_over.h"
#include "desktop/linux/window_theme.h"
#include "shell/app/fatal.h"
#include "shell/commands/host.h"

namespace gtk_shell {

namespace {

struct Desktop {
  GApplication* application = nullptr;
  GtkHost* host = nullptr;
  bool automation = false;
  bool window_made = false;
  bool ending = false;  // the window is closed: the process is on its way out
};

Desktop desktop;

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  trace_startup("mapped");
  return FALSE;
}

// The attention request's urgency hint stays until it is taken back; the window having the
// focus is the attention it asked for.
void on_active_changed(GObject* window, GParamSpec*, gpointer) {
  if (gtk_window_is_active(GTK_WINDOW(window))) gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

// WebKit's network process commits what the page writes to its web storage (the login's pending
// state and session among it) in batches, some half a second after they are written (under 0.7 s
// here), and a page that goes before then leaves its last batch uncommitted until the network
// process ends, which a slow teardown (a pack's threads, WebKit's processes) puts off: a launch
// that becomes the instance meanwhile read the storage without it, and a login completed there
// found its pending state lost. A closed window is hidden at once and its page lives on this long
// before the window goes.
constexpr guint kStorageCommitWaitMs = 1000;

gboolean destroy_closed_window(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

// The user's close. A launch from now on is told that this instance is ending, and retries until
// the bus name is free (see on_window_destroyed).
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  if (desktop.ending) return TRUE;
  desktop.ending = true;
  gtk_widget_hide(window);
  g_timeout_add(kStorageCommitWaitMs, destroy_closed_window, window);
  return TRUE;
}

// Closing the only window ends the application: the hold taken when it was made goes. The bus
// name goes first, before WebKit's and the loop's teardown: a launch from then on finds it free
// and becomes the running instance, instead of handing its link to this process, which would
// leave the bus with the launch unanswered.
void on_window_destroyed(GtkWidget*, gpointer) {
  desktop.ending = true;
  release_instance_name();
  desktop.host->attach(nullptr, nullptr);
  g_application_release(desktop.application);
}

GdkPixbuf* window_icon(const shell::AppContext& context) {
  const auto& icon = context.default_window_icon;
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
}

// What the view shows where the page paints nothing, until its first paint above all: the page's
// base colour of the theme (--bg-base), instead of WebKit's white.
void paint_view_background(WebKitWebView* view, const std::string& theme) {
  const GdkRGBA colour = theme == "dark" ? GdkRGBA{0, 0, 0, 1} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &colour);
}

// The default icon's sizes, each a smaller copy of the whole picture. GDK leaves out of
// _NET_WM_ICON, silently, a picture that would take the property past 262,144 items: the whole
// 512 x 512 one (262,146 with its size) never gets there, and an icon list of it alone leaves the
// window without any, which a window manager answers with its own generic icon. GDK also makes
// the X icon pixmap (WM_HINTS) from the largest picture: from the 512 x 512 one that made the
// window's realize some 15-25 ms longer here, against about 5 from the 256 x 256 one.
constexpr int kIconSizes[] = {256, 128, 64, 48, 32, 24, 16};

// Makes the default icon list, once and before the window is realized: GDK writes the window's
// _NET_WM_ICON and WM_HINTS as it realizes it, and a window manager reads them when it maps the
// window. A list given later is a second write racing that read; openbox, finding no icon, writes
// its generic one into _NET_WM_ICON and keeps it when its write comes last.
void set_default_icons(const shell::AppContext& context) {
  GdkPixbuf* whole = window_icon(context);
  if (whole == nullptr) return;
  GList* icons = nullptr;
  // Each copy is scaled from the one before it, a quarter of the pixels to read each time: some
  // 2 ms for all of them here, against 5 when each is scaled from the whole picture.
  GdkPixbuf* from = whole;
  for (int size : kIconSizes) {
    if (size > gdk_pixbuf_get_width(from)) continue;
    GdkPixbuf* copy = gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_BILINEAR);
    if (copy == nullptr) break;
    icons = g_list_append(icons, copy);
    from = copy;
  }
  if (icons == nullptr) icons = g_list_append(icons, g_object_ref(whole));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(whole);
}

// The smallest window in which the pages still lay out. Width: the 220 px sidebar beside the
// configuration page, whose head (back button, file badge and name, 打开其他配置 and 保存配置)
// still fits one row at 740 px; below it the two buttons break into a column and the name runs
// into them, and below some 620 px the forms' two-column rows no longer fit. Height: the
// sidebar's column (its navigation, links, account card and theme switch, with its padding)
// needs 400 px; below that its parts overlap.
constexpr int kMinimumWidth = 740;
constexpr int kMinimumHeight = 400;

void set_minimum_size(GtkWindow* window) {
  GdkGeometry geometry{};
  geometry.min_width = kMinimumWidth;
  geometry.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The loop is ready: the window "main" from the configuration, then the setup hook.
void open_main_window() {
  GtkHost& host = *desktop.host;
  const shell::AppContext& context = host.app_context();
  const shell::WindowSettings* settings = nullptr;
  for (const auto& window : context.settings.windows) {
    if (window.label == "main") settings = &window;
  }
  if (settings == nullptr) shell::fatal("Failed to setup app: the configuration has no window \"main\"");

  set_default_icons(context);
  // Beside the web view's own data, where the page keeps its preference.
  const std::filesystem::path remembered_theme =
      std::filesystem::path(g_get_user_data_dir()) / context.settings.identifier / "window-theme";
  watch_window_theme(remembered_theme, [&host](const std::string& theme) {
    if (WebKitWebView* view = host.view()) paint_view_background(view, theme);
    host.emit("window-theme-changed", theme);
  });

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings->width), static_cast<int>(settings->height));
  gtk_window_set_resizable(GTK_WINDOW(window), settings->resizable);
  set_minimum_size(GTK_WINDOW(window));
  gtk_window_set_decorated(GTK_WINDOW(window), settings->decorations);
  auto made = create_app_view(host, desktop.automation);
  if (!made) shell::fatal(fmt::format("Failed to setup app: {}", made.error()));
  WebKitWebView* view = *made;
  paint_view_background(view, window_theme());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  host.attach(GTK_WINDOW(window), view);
  g_application_hold(desktop.application);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
  webkit_web_view_load_uri(view, start_page_uri(context).c_str());
  if (settings->visible) gtk_widget_show_all(window);
  shell::setup_app(host);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  GtkHost& host = *desktop.host;
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (!desktop.window_made) {
      desktop.window_made = true;
      // The deep-link facility reads this launch's arguments before any window or listener.
      host.deep_link_handle_args(host.process_args());
      open_main_window();
    }
    return 0;
  }
  // A launch that reached this instance before it gave its name up.
  if (desktop.ending) return kInstanceEndingStatus;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  // The launcher's startup-notification id carries the time of the user's request ("..._TIME"
  // and the X server time). Given to the window, GTK makes it the window's user time, so the
  // presents that follow ask the window manager for the focus with that time and its
  // focus-stealing prevention can grant it; the launcher's busy feedback ends too. A launch
  // without one (a terminal, xdg-open) keeps GTK's own time, the last user event seen here: a
  // fresher time of our own choosing would let any process that starts the program take the
  // focus.
  if (GVariant* platform = g_application_command_line_get_platform_data(command_line)) {
    const gchar* startup_id = nullptr;
    if (g_variant_lookup(platform, kStartupIdKey, "&s", &startup_id) && *startup_id != '\0') {
      if (GtkWindow* window = host.window()) gtk_window_set_startup_id(window, startup_id);
    }
    g_variant_unref(platform);
  }
  shell::on_second_instance(host, std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

void on_shutdown(GApplication*, gpointer) {
  desktop.host->close_loop();
#ifdef BRISOLET_TEST_HOOKS
  // A teardown that lasts until the test lets it end (at most a minute), as a slow one would
  // (WebKit's processes, a pack's threads): the test launches the program while this one is
  // surely still ending.
  if (const char* hold = g_getenv("BRISOLET_TEST_ENDING_HOLD")) {
    for (int waited = 0; waited < 1200 && !g_file_test(hold, G_FILE_TEST_EXISTS); ++waited) g_usleep(50 * 1000);
  }
#endif
}

}  // namespace

}  // namespace gtk_shell

extern "C" __attribute__((visibility("default"))) void brisolet_desktop_start(gtk_shell::DesktopStart* start) {
  using namespace gtk_shell;
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    shell::fatal(fmt::format("error while running the application: cannot open display: {}",
                             display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)"));
  }
#ifdef BRISOLET_TEST_HOOKS
  if (g_getenv("BRISOLET_TRACE_STARTUP") != nullptr) enable_startup_trace();
  if (const char* answers = g_getenv("BRISOLET_TEST_DIALOG_ANSWERS")) {
    answer_dialogs_from(nlohmann::json::parse(answers, nullptr, false));
  }
  if (const char* record = g_getenv("BRISOLET_TEST_DIALOG_RECORD")) record_dialogs_to(record);
#endif
  desktop.application = start->application;
  desktop.automation = start->automation;
  desktop.host = new GtkHost(std::move(start->context), std::move(start->args));
  g_signal_connect(start->application, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(start->application, "shutdown", G_CALLBACK(on_shutdown), nullptr);
}
