// Failures that happen inside GLib end the process the fatal way (one line, exit code 101): an
// exception escaping a task posted to the window's loop from another thread (not abort's two
// lines and SIGABRT), and a launch whose registration on the session bus fails (not GApplication's
// own line and exit code 1).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/linux/gtk_host.h"
#include "shell/app/app_context.h"
#include "shell/app/fatal.h"
#include "support/child_process.h"
#include "support/temp_tree.h"

namespace {

TEST(FatalThroughGlib, ATaskPostedToTheLoopThatThrows) {
  support::TempTree tree;
  const std::string log = (tree / "stderr").string();
  const auto run = support::run_in_child([&] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return std::string("cannot redirect standard error");
    shell::install_terminate_handler();
    auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
    if (!context) return context.error();
    // The loop runs on a thread of its own, as the program's runs under main: the test runner's
    // catch around this body must not be above it.
    std::thread([context = std::move(*context)]() mutable {
      auto* host = new gtk_shell::GtkHost(std::move(context), {"brisolet"});
      std::thread([host] {
        host->run_on_loop([] { throw std::runtime_error("a window that is gone"); });
      }).detach();
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return std::string("the process did not end");
  });
  EXPECT_TRUE(run.exited) << "signal " << run.signal << ", " << run.output;
  EXPECT_EQ(run.exit_code, 101) << run.output;
  EXPECT_EQ(support::read_text_file(log).value_or(""),
            "internal failure: uncaught std::runtime_error: a window that is gone\n");
}

// A session bus of the test's own: dbus-daemon with a session bus's open policy and `rules`
// after it, on a socket in `folder`, ended with the object.
struct TestBus {
  GSubprocess* daemon = nullptr;
  std::string address;  // empty when the daemon did not start

  TestBus(const std::filesystem::path& folder, const std::string& rules) {
    const std::filesystem::path config = folder / "bus.conf";
    const std::string text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=" + folder.string() +
                             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/>" + rules + "</policy></busconfig>\n";
    if (!g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr)) return;
    const std::string config_option = "--config-file=" + config.string();
    const auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    daemon = g_subprocess_new(flags, nullptr, "dbus-daemon", "--nofork", "--print-address", config_option.c_str(), nullptr);
    if (daemon == nullptr) return;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
    if (char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
      address = line;
      g_free(line);
    }
    g_object_unref(out);
  }
  ~TestBus() {
    if (daemon == nullptr) return;
    g_subprocess_force_exit(daemon);
    g_subprocess_wait(daemon, nullptr, nullptr);
    g_object_unref(daemon);
  }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;
};

// Holds the application's name and drops its connection at the first call it gets without
// answering it: an instance that ends while a launch asks it for its actions. The bus then
// answers the launch with NoReply.
GDBusMessage* end_at_first_call(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  g_object_unref(message);
  return nullptr;
}

struct EndingInstance {
  GDBusConnection* connection = nullptr;

  explicit EndingInstance(const std::string& address) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "com.orvek.brisolet", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (reply == nullptr) {
      g_clear_object(&connection);
      return;
    }
    g_variant_unref(reply);
    g_dbus_connection_add_filter(connection, end_at_first_call, nullptr, nullptr);
  }
  ~EndingInstance() { g_clear_object(&connection); }
  EndingInstance(const EndingInstance&) = delete;
  EndingInstance& operator=(const EndingInstance&) = delete;
};

struct Launch {
  bool exited = false;
  int exit_code = -1;
  std::string err;
};

// The program with the session bus at `address` and no display: it ends before any window.
Launch launch_program(const std::filesystem::path& program, const std::string& address) {
  Launch launch;
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                              G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
  g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
  GSubprocess* process = g_subprocess_launcher_spawn(launcher, nullptr, program.c_str(), nullptr);
  g_object_unref(launcher);
  if (process == nullptr) return launch;
  GBytes* err = nullptr;
  if (g_subprocess_communicate(process, nullptr, nullptr, nullptr, &err, nullptr)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(err, &size));
    launch.err.assign(data != nullptr ? data : "", size);
    launch.exited = g_subprocess_get_if_exited(process);
    if (launch.exited) launch.exit_code = g_subprocess_get_exit_status(process);
  }
  if (err != nullptr) g_bytes_unref(err);
  g_object_unref(process);
  return launch;
}

// A launch whose registration fails, because the bus refuses the name or because the running
// instance ends before it answers (as a first launch right after an instance had ended once
// did), ends with one line that names the bus's reason, and exit code 101.
TEST(FatalThroughGlib, ALaunchThatCannotRegisterOnTheSessionBus) {
  const char* build = std::getenv("BRISOLET_BUILD_ROOT");
  ASSERT_NE(build, nullptr) << "BRISOLET_BUILD_ROOT names the build folder that holds the program";
  const std::filesystem::path program = std::filesystem::path(build) / "brisolet";
  // The sanitizer build makes the unit suites alone.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "this build folder holds no program: " << program;
  struct Case {
    const char* name;
    std::string rules;
    bool running_instance;
    std::string reason;  // in the line after the fixed text
  };
  const Case cases[] = {
      {"the bus refuses the name", "<deny own=\"com.orvek.brisolet\"/>", false,
       "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: "},
      {"the running instance ends without answering", "", true,
       "GDBus.Error:org.freedesktop.DBus.Error.NoReply: "},
  };
  const std::string fixed = "error while running the application: cannot register on the session bus: ";
  for (const Case& c : cases) {
    support::TempTree tree;
    TestBus bus(tree.root(), c.rules);
    ASSERT_FALSE(bus.address.empty()) << c.name << ": dbus-daemon did not start";
    std::unique_ptr<EndingInstance> instance;
    if (c.running_instance) {
      instance = std::make_unique<EndingInstance>(bus.address);
      ASSERT_NE(instance->connection, nullptr) << c.name;
    }
    const Launch launch = launch_program(program, bus.address);
    EXPECT_TRUE(launch.exited) << c.name << ": " << launch.err;
    EXPECT_EQ(launch.exit_code, 101) << c.name << ": " << launch.err;
    EXPECT_TRUE(launch.err.starts_with(fixed + c.reason)) << c.name << ": " << launch.err;
    EXPECT_EQ(launch.err.find('\n'), launch.err.size() - 1) << c.name << ": " << launch.err;
  }
}

}  // namespace
