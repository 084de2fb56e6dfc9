// A task posted to the window's loop from another thread runs inside GLib's dispatch; an
// exception that escapes it ends the process the fatal way (one line, exit code 101), not with
// abort's two lines and SIGABRT.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
