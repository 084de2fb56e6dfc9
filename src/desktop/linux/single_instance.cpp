#include "desktop/linux/single_instance.h"

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "desktop/linux/desktop_module.h"

namespace gtk_shell {

namespace {

// How long a launch goes on trying once a running instance went away under it. An ending
// instance gives its name up first thing, so the next try normally finds it free; one of an
// earlier version holds it until its process is gone, however long its teardown takes.
constexpr auto kEndingWait = std::chrono::seconds(10);
// Between two tries: the bus drops a departed instance's name as it sees the connection close.
constexpr auto kRetryPause = std::chrono::milliseconds(10);
// GApplication waits for the running instance's answer without a limit (it may be busy).
constexpr gint kNoTimeout = G_MAXINT;
// The object path GApplication's own hand-over names for the running instance's print calls.
// This launch exports nothing there: the program's instance prints nothing to a launch.
constexpr const char* kCommandLinePath = "/org/gtk/Application/CommandLine";

std::string take_message(GError*& error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "no reason given";
  g_clear_error(&error);
  return text;
}

// The running instance left the bus with the launch's call unanswered (NoReply), or had already
// left it when the call was routed (no owner).
bool instance_went_away(const GError* error) {
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

enum class Answer { taken, went_away, failed };

struct HandOver {
  Answer answer = Answer::failed;
  int status = 0;    // taken: the running instance's exit status for this launch
  std::string text;  // went away, failed: why
};

// GApplication's own hand-over to a running instance, org.gtk.Application.CommandLine with the
// arguments and the platform data ("cwd" and what the class adds), made here because GApplication
// turns every failure of it into a line of its own and exit code 1: a lost launch.
HandOver hand_over(GApplication* application, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  gchar* cwd = g_get_current_dir();
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd));
  g_free(cwd);
  G_APPLICATION_GET_CLASS(application)->add_platform_data(application, &platform);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_application_get_dbus_connection(application), g_application_get_application_id(application),
      g_application_get_dbus_object_path(application), "org.gtk.Application", "CommandLine",
      g_variant_new("(o@aay@a{sv})", kCommandLinePath,
                    g_variant_new_bytestring_array(argv.data(), static_cast<gssize>(argv.size())),
                    g_variant_builder_end(&platform)),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr, &error);
  if (reply == nullptr) {
    const bool gone = instance_went_away(error);
    return {gone ? Answer::went_away : Answer::failed, 0, take_message(error)};
  }
  gint32 status = 0;
  g_variant_get(reply, "(i)", &status);
  g_variant_unref(reply);
  if (status == kInstanceEndingStatus) return {Answer::went_away, 0, "the running instance is ending"};
  return {Answer::taken, status, {}};
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_single_instance(const std::function<GApplication*()>& make,
                                                                const std::vector<std::string>& args) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    GApplication* application = make();
    GError* error = nullptr;
    std::string why;
    if (g_application_register(application, nullptr, &error)) {
      if (!g_application_get_is_remote(application)) return InstanceClaim{application, 0};
      HandOver handed = hand_over(application, args);
      if (handed.answer == Answer::taken) return InstanceClaim{nullptr, handed.status};
      if (handed.answer == Answer::failed) {
        return std::unexpected(fmt::format("cannot hand this launch over to the running instance: {}", handed.text));
      }
      why = std::move(handed.text);
    } else {
      // Registering asks the name's holder for its actions: a holder that is ending fails it.
      const bool gone = instance_went_away(error);
      why = take_message(error);
      if (!gone) return std::unexpected(fmt::format("cannot register on the session bus: {}", why));
    }
    // A registered application cannot register again: the next try is a new one.
    g_object_unref(application);
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + kEndingWait;
    if (now >= *deadline) return std::unexpected(fmt::format("cannot register on the session bus: {}", why));
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace gtk_shell
