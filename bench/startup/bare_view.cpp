// The floor of bench/startup.sh: the least a GTK 3 window with one WebKitGTK view can do to
// start, so that the program's own start-up reads against it. It loads a tiny inline page whose
// script posts one message, and writes the same kind of marks as the program's trace
// ("bare-view-trace {what} {ns}", steady clock, on standard error): "mapped" when the window is
// mapped, "message" when the page's message arrives. It closes when the window does.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void mark(const char* what) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  const std::string line = std::string("bare-view-trace ") + what + " " + std::to_string(ns.count()) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  mark("mapped");
  return FALSE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { mark("message"); }

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body><p>floor</p>"
    "<script>window.webkit.messageHandlers.floor.postMessage('ready');</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare view");
  // The program's window size, so that both draw the same area.
  gtk_window_set_default_size(GTK_WINDOW(window), 986, 692);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
