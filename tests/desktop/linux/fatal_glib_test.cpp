// Failures that happen inside GLib end the process the fatal way (one line, exit code 101): an
// exception escaping a task posted to the window's loop from another thread (not abort's two
// lines and SIGABRT), and a launch whose registration on the session bus fails (not GApplication's
// own line and exit code 1); and a launch whose running instance ends under it becomes the
// instance instead.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A stand-in for the running instance: it holds the application's name on `address` and meets
// a launch's two calls (GApplication's DescribeAll of its actions, then its CommandLine with the
// launch's arguments) in one of these ways.
enum class Meets {
  both,                   // answers both: no actions, and the exit status 0
  ending_at_first_call,   // leaves the bus at the first call, unanswered (the bus says NoReply)
  ending_at_hand_over,    // answers for its actions, leaves the bus at the hand-over
  answering_it_is_ending, // answers for its actions; gives its name up and answers the hand-over
                          // with the status an ending instance answers with
};

struct RunningInstance {
  Meets meets;
  GDBusConnection* connection = nullptr;
  guint filter = 0;
  std::mutex mutex;
  std::vector<std::string> handed_args;  // the last hand-over's arguments
  bool handed_cwd = false;               // whether its platform data held the working folder

  RunningInstance(const std::string& address, Meets how) : meets(how) {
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
    filter = g_dbus_connection_add_filter(connection, on_message, this, nullptr);
  }
  ~RunningInstance() {
    if (connection == nullptr) return;
    g_dbus_connection_remove_filter(connection, filter);
    g_clear_object(&connection);
  }
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  void answer(GDBusMessage* call, GVariant* body) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, body);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }

  void record(GDBusMessage* call) {
    GVariant* body = g_dbus_message_get_body(call);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(oaaya{sv})"))) return;
    GVariant* args = g_variant_get_child_value(body, 1);
    GVariant* platform = g_variant_get_child_value(body, 2);
    std::lock_guard lock(mutex);
    handed_args.clear();
    for (gsize i = 0; i < g_variant_n_children(args); ++i) {
      GVariant* arg = g_variant_get_child_value(args, i);
      handed_args.emplace_back(g_variant_get_bytestring(arg));
      g_variant_unref(arg);
    }
    GVariant* cwd = g_variant_lookup_value(platform, "cwd", G_VARIANT_TYPE_BYTESTRING);
    handed_cwd = cwd != nullptr;
    if (cwd != nullptr) g_variant_unref(cwd);
    g_variant_unref(platform);
    g_variant_unref(args);
  }

  // On GDBus's worker thread; every call is taken here, none reaches an exported object.
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto& self = *static_cast<RunningInstance*>(data);
    const std::string member = g_dbus_message_get_member(message) != nullptr ? g_dbus_message_get_member(message) : "";
    const bool hand_over = member == "CommandLine";
    if (hand_over) self.record(message);
    if (self.meets == Meets::ending_at_first_call || (self.meets == Meets::ending_at_hand_over && hand_over)) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    } else if (!hand_over) {
      self.answer(message, g_variant_new("(a{s(bgav)})", nullptr));
    } else if (self.meets == Meets::both) {
      self.answer(message, g_variant_new("(i)", 0));
    } else {
      // Sent in order on one connection: the bus has let the name go before it routes the answer.
      GDBusMessage* release = g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "ReleaseName");
      g_dbus_message_set_body(release, g_variant_new("(s)", "com.orvek.brisolet"));
      g_dbus_connection_send_message(connection, release, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(release);
      self.answer(message, g_variant_new("(i)", 75));
    }
    g_object_unref(message);
    return nullptr;
  }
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

std::filesystem::path program_under_test() {
  const char* build = std::getenv("BRISOLET_BUILD_ROOT");
  return build != nullptr ? std::filesystem::path(build) / "brisolet" : std::filesystem::path();
}

// A launch whose registration the bus refuses (a policy that denies the name) ends with one line
// that names the bus's reason, and exit code 101.
TEST(FatalThroughGlib, ALaunchThatCannotRegisterOnTheSessionBus) {
  const std::filesystem::path program = program_under_test();
  ASSERT_FALSE(program.empty()) << "BRISOLET_BUILD_ROOT names the build folder that holds the program";
  // The sanitizer build makes the unit suites alone.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "this build folder holds no program: " << program;
  support::TempTree tree;
  TestBus bus(tree.root(), "<deny own=\"com.orvek.brisolet\"/>");
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  const Launch launch = launch_program(program, bus.address);
  EXPECT_TRUE(launch.exited) << launch.err;
  EXPECT_EQ(launch.exit_code, 101) << launch.err;
  EXPECT_TRUE(launch.err.starts_with("error while running the application: cannot register on the session bus: "
                                     "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: "))
      << launch.err;
  EXPECT_EQ(launch.err.find('\n'), launch.err.size() - 1) << launch.err;
}

// A launch hands its arguments and working folder to a running instance that takes them, and
// ends with its answer. A running instance that goes away before it has taken the launch (it
// ends as the launch asks for its actions or hands over, or it answers that it is ending) leaves
// the name to the launch, which becomes the running instance itself: with no display here, its
// own start-up then ends at the display, the line only the running instance reaches.
TEST(FatalThroughGlib, ALaunchWhoseRunningInstanceEndsBecomesTheInstance) {
  const std::filesystem::path program = program_under_test();
  ASSERT_FALSE(program.empty()) << "BRISOLET_BUILD_ROOT names the build folder that holds the program";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "this build folder holds no program: " << program;
  const std::string started = "error while running the application: cannot open display: (DISPLAY is not set)\n";
  struct Case {
    const char* name;
    Meets meets;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"the running instance takes the launch", Meets::both, 0, ""},
      {"it ends as the launch asks for its actions", Meets::ending_at_first_call, 101, started},
      {"it ends as the launch hands over", Meets::ending_at_hand_over, 101, started},
      {"it answers that it is ending", Meets::answering_it_is_ending, 101, started},
  };
  for (const Case& c : cases) {
    support::TempTree tree;
    TestBus bus(tree.root(), "");
    ASSERT_FALSE(bus.address.empty()) << c.name << ": dbus-daemon did not start";
    RunningInstance instance(bus.address, c.meets);
    ASSERT_NE(instance.connection, nullptr) << c.name;
    const Launch launch = launch_program(program, bus.address);
    EXPECT_TRUE(launch.exited) << c.name << ": " << launch.err;
    EXPECT_EQ(launch.exit_code, c.exit_code) << c.name << ": " << launch.err;
    EXPECT_EQ(launch.err, c.err) << c.name;
    if (c.meets == Meets::ending_at_first_call) continue;
    std::lock_guard lock(instance.mutex);
    EXPECT_EQ(instance.handed_args, std::vector<std::string>{program.string()}) << c.name;
    EXPECT_TRUE(instance.handed_cwd) << c.name;
  }
}

}  // namespace
