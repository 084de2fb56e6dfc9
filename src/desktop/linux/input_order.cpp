#include "desktop/linux/input_order.h"

#include <algorithm>
#include <deque>

namespace gtk_shell {

namespace {

// Keys the page has not reported while it reported none for this time are taken as ones it never
// sees (a key WebKit keeps for itself, a frame without the page script, a page still loading),
// and a held click goes on regardless: a click waits that long past the page's last report at
// most. A page busy with the keys before (some 70 ms a key on the installer form of a loaded
// machine) reports one now and then, and the click waits for them all.
constexpr gint64 kKeyDeadlineUs = 1000 * 1000;

struct InputOrder {
  WebKitWebView* view;
  // When each key event not yet seen by the page was given to the view, oldest first.
  std::deque<gint64> unseen;
  // When the page last reported a key event.
  gint64 last_seen = 0;
  // The held events, in their order: a pointer press first, then whatever came after it.
  std::deque<GdkEvent*> held;
  guint deadline = 0;
  bool replaying = false;
};

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

bool is_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

// The input events whose order against the keys matters.
bool is_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Since when the page has made no progress with the keys it was given.
gint64 stalled_since(const InputOrder& order) { return std::max(order.unseen.front(), order.last_seen); }

void forget_late_keys(InputOrder& order) {
  if (!order.unseen.empty() && g_get_monotonic_time() - stalled_since(order) >= kKeyDeadlineUs) order.unseen.clear();
}

void stop_deadline(InputOrder& order) {
  if (order.deadline != 0) g_source_remove(order.deadline);
  order.deadline = 0;
}

gboolean on_deadline(gpointer data);

// Gives the view the held events in their order, up to a press that still has keys to wait for.
void replay(InputOrder& order) {
  order.replaying = true;
  while (!order.held.empty()) {
    forget_late_keys(order);
    GdkEvent* event = order.held.front();
    if (is_press(event) && !order.unseen.empty()) break;
    order.held.pop_front();
    gtk_widget_event(GTK_WIDGET(order.view), event);
    gdk_event_free(event);
  }
  order.replaying = false;
  stop_deadline(order);
  if (!order.held.empty()) {
    const gint64 wait = kKeyDeadlineUs - (g_get_monotonic_time() - stalled_since(order));
    order.deadline = g_timeout_add(static_cast<guint>(std::max<gint64>(wait / 1000, 1)), on_deadline, &order);
  }
}

gboolean on_deadline(gpointer data) {
  auto& order = *static_cast<InputOrder*>(data);
  order.deadline = 0;
  replay(order);
  return G_SOURCE_REMOVE;
}

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& order = *static_cast<InputOrder*>(data);
  if (!is_input(event)) return FALSE;
  if (!order.replaying && !order.held.empty()) {
    order.held.push_back(gdk_event_copy(event));
    return TRUE;
  }
  forget_late_keys(order);
  if (is_press(event) && !order.unseen.empty()) {
    order.held.push_back(gdk_event_copy(event));
    replay(order);
    return TRUE;
  }
  if (is_key(event)) order.unseen.push_back(g_get_monotonic_time());
  return FALSE;
}

void on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& order = *static_cast<InputOrder*>(data);
  order.last_seen = g_get_monotonic_time();
  if (!order.unseen.empty()) order.unseen.pop_front();
  if (!order.held.empty() && !order.replaying) replay(order);
}

// Held events go with the view; none is given to it once it is gone.
void on_view_destroyed(GtkWidget*, gpointer data) {
  auto& order = *static_cast<InputOrder*>(data);
  stop_deadline(order);
  for (GdkEvent* event : order.held) gdk_event_free(event);
  order.held.clear();
  order.unseen.clear();
}

// A new document has seen none of the keys given to the one before.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& order = *static_cast<InputOrder*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  order.unseen.clear();
  if (!order.held.empty() && !order.replaying) replay(order);
}

}  // namespace

void keep_clicks_behind_keys(WebKitWebView* view, WebKitUserContentManager* content) {
  // Lives as long as the view, which lives as long as the program.
  auto* order = new InputOrder{view, {}, 0, {}, 0, false};
  g_signal_connect(content, "script-message-received::brisoletKeySeen", G_CALLBACK(on_key_seen), order);
  webkit_user_content_manager_register_script_message_handler(content, "brisoletKeySeen");
  g_signal_connect(view, "event", G_CALLBACK(on_event), order);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), order);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), order);
}

}  // namespace gtk_shell
