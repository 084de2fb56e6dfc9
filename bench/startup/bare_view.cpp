// The floor of the window benchmarks: the least a GTK 3 window with one WebKitGTK view can do, so
// that the program's own figures read against it. By default (bench/startup.sh) it loads a tiny
// inline page whose script posts one message, and writes the same kind of marks as the program's
// trace ("bare-view-trace {what} {ns}", steady clock, on standard error): "mapped" when the window
// is mapped, "message" when the page's message arrives. With --input (bench/typing.sh) the page
// holds one text box instead, focused, and posts after each change, once its next frame has been
// drawn, "bare-view-input {length} {ms}": the box's length and the wall clock in milliseconds
// (the clock Date.now() of other processes reads); Escape takes the focus from the box. With
// --scroll-input the same box sits at the top of a scrolling area where the program's content area
// is (220 px in from the left, the window's height, content taller than it): WebKit's overlay
// scroll bar of that area appears at each pointer move over it and fades out again, a cost of every
// scrolling page. It closes when the window does.
#include <unistd.h>

#include <chrono>
#include <cstring>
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

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    mark("message");
    return;
  }
  char* text = jsc_value_to_string(value);
  if (std::strcmp(text, "ready") == 0) {
    mark("message");
  } else {
    const std::string line = std::string("bare-view-input ") + text + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  g_free(text);
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body><p>floor</p>"
    "<script>window.webkit.messageHandlers.floor.postMessage('ready');</script></body></html>";

// The text box and the script that reports its changes, in both input pages (a macro, so that each
// page stays one literal).
#define BARE_VIEW_FIELD \
  "<input id=\"field\" aria-label=\"field\" autofocus style=\"width:320px\">"
#define BARE_VIEW_FIELD_SCRIPT                                                                                     \
  "<script>const field = document.getElementById('field');"                                                        \
  "field.addEventListener('input', () => requestAnimationFrame(() => window.webkit.messageHandlers.floor.postMessage(" \
  "field.value.length + ' ' + (performance.timeOrigin + performance.now()).toFixed(1))));"                          \
  "field.addEventListener('keydown', (event) => { if (event.key === 'Escape') field.blur(); });"                  \
  "window.webkit.messageHandlers.floor.postMessage('ready');</script>"

constexpr const char* kInputPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head><body>" BARE_VIEW_FIELD
    BARE_VIEW_FIELD_SCRIPT "</body></html>";

constexpr const char* kScrollInputPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body style=\"margin:0;height:100vh;overflow:hidden\">"
    "<div style=\"margin-left:220px;height:100vh;padding:16px 24px;box-sizing:border-box;overflow-y:auto\">"
    BARE_VIEW_FIELD "<div style=\"height:1200px\"></div></div>" BARE_VIEW_FIELD_SCRIPT "</body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* page = kPage;
  if (argc > 1 && std::strcmp(argv[1], "--input") == 0) page = kInputPage;
  if (argc > 1 && std::strcmp(argv[1], "--scroll-input") == 0) page = kScrollInputPage;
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
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
