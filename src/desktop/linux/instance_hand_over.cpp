#include "desktop/linux/instance_hand_over.h"

#include <future>
#include <memory>

#include <fmt/format.h>
#include <gio/gio.h>

#include "desktop/linux/gtk_host.h"
#include "platform/detached_process.h"

namespace gtk_shell {

namespace {

constexpr gint kBusTimeoutMs = 5000;
// RequestName's flag: fail at once rather than wait in the queue of owners.
constexpr guint32 kDoNotQueue = 4;

// GApplication quits when it loses its bus name (the default "name-lost" handler). This program
// never allows replacement, so its only loss is the release below, and a restart whose new
// process could not start must leave this one running.
gboolean keep_running(GApplication*, gpointer) { return TRUE; }

std::expected<void, std::string> call_bus(GDBusConnection* bus, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "no reply";
    g_clear_error(&error);
    return std::unexpected(fmt::format("the session bus refused {}: {}", method, text));
  }
  g_variant_unref(reply);
  return {};
}

// On the loop thread, so that the loop cannot act on the lost name before the process ends.
std::expected<void, std::string> hand_over(GtkHost& host, const std::vector<std::string>& argv) {
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  const char* name = application != nullptr ? g_application_get_application_id(application) : nullptr;
  // Without a session bus GApplication is not unique: there is no claim to let go of.
  if (bus == nullptr || name == nullptr) {
    if (auto started = platform::start_detached(argv); !started) return started;
    host.exit_process(0);
  }
  static bool guarded = false;
  if (!guarded) {
    g_signal_connect(application, "name-lost", G_CALLBACK(keep_running), nullptr);
    guarded = true;
  }
  // The bus has released the name once it has answered, so the new process finds it free.
  if (auto released = call_bus(bus, "ReleaseName", g_variant_new("(s)", name)); !released) return released;
  auto started = platform::start_detached(argv);
  if (started) host.exit_process(0);
  // Best effort: a launch in between may have taken the name; it is then the running instance.
  (void)call_bus(bus, "RequestName", g_variant_new("(su)", name, kDoNotQueue));
  return std::unexpected(fmt::format("the updated program could not be started: {}", started.error()));
}

}  // namespace

void release_instance_name() {
  GApplication* application = g_application_get_default();
  GDBusConnection* bus = application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  const char* name = application != nullptr ? g_application_get_application_id(application) : nullptr;
  if (bus == nullptr || name == nullptr) return;
  // GApplication quits on the loss (its "name-lost" handler), as this process is doing anyway.
  (void)call_bus(bus, "ReleaseName", g_variant_new("(s)", name));
}

std::expected<void, std::string> restart_instance(GtkHost& host, const std::vector<std::string>& argv) {
  if (host.is_loop_thread()) return hand_over(host, argv);
  auto outcome = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto ready = outcome->get_future();
  if (!host.run_on_loop([&host, argv, outcome] { outcome->set_value(hand_over(host, argv)); })) {
    return std::unexpected(std::string("the window's event loop has ended"));
  }
  // A task the loop drops unrun breaks the promise; the loop has then ended.
  try {
    return ready.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the window's event loop has ended"));
  }
}

}  // namespace gtk_shell
