/*
 * Passes link arguments to the page as events and raises a window, both at startup and when a
 * second launch reports its arguments. The waits are slept on detached threads, so the loop thread
 * is not held up by them. Those threads keep the Host by reference, so it must outlive them.
 * Raising goes through the loop and falls back to the calling thread when the loop refuses the
 * task.
 */
#include "shell/commands/deep_links.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "shell/app/fatal.h"

namespace shell {
namespace {

constexpr auto kRefocusAfterStart = std::chrono::milliseconds(400);
constexpr auto kReleaseAlwaysOnTop = std::chrono::milliseconds(100);
constexpr auto kSecondInstanceDelay = std::chrono::milliseconds(50);

constexpr std::string_view kMainLabel = "main";

// A short-lived helper thread that is never waited for.
template <class Body>
void start_helper(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    fatal(fmt::format("unable to start a helper thread: {}", error.what()));
  }
}

void refocus_after_start(Host& host) {
  std::this_thread::sleep_for(kRefocusAfterStart);
  focus_main_window(host);
}

void release_always_on_top(Host& host, std::string label) {
  std::this_thread::sleep_for(kReleaseAlwaysOnTop);
  (void)host.set_always_on_top(label, false);
}

void second_instance_thread(Host& host, std::vector<std::string> args) {
  std::this_thread::sleep_for(kSecondInstanceDelay);
  auto work = [&host, args] {
    show_main_window(host);
    forward_deep_links(host, args);
  };
  // False means the task has not run and will not, so doing the work here cannot raise the window
  // twice.
  if (!host.run_on_loop(work)) work();
}

}  // namespace

void forward_deep_links(Host& host, std::span<const std::string> args) {
  for (const std::string& argument : args) {
    if (auto link = link_text(argument)) (void)host.emit(kDeepLinkEvent, nlohmann::ordered_json::array({*link}));
  }
}

void show_main_window(Host& host) {
  std::string label;
  if (host.window_exists(kMainLabel)) {
    label = kMainLabel;
  } else {
    auto labels = host.window_labels();
    // With no window open there is nothing to raise, and no release thread is started.
    if (labels.empty()) return;
    label = std::move(labels.front());
  }
  (void)host.set_always_on_top(label, true);
  (void)host.show(label);
  (void)host.unminimize(label);
  (void)host.set_focus(label);
  (void)host.request_user_attention(label, AttentionKind::informational);
  start_helper([&host, label] { release_always_on_top(host, label); });
}

void focus_main_window(Host& host) {
  if (!host.run_on_loop([&host] { show_main_window(host); })) show_main_window(host);
}

void setup_app(Host& host) {
  // Registered before the forwarding below, because emit calls listeners at once: each link then
  // raises the window by itself, and the check on first_link raises it once more.
  host.listen(kDeepLinkEvent, [&host](const std::string&) { focus_main_window(host); });
  const std::vector<std::string> args = host.process_args();
  forward_deep_links(host, args);
  if (first_link(args)) {
    focus_main_window(host);
    start_helper([&host] { refocus_after_start(host); });
  }
}

void on_second_instance(Host& host, std::vector<std::string> args, std::string /*cwd*/) {
  // Must come before the next statement, which moves args into the helper.
  host.deep_link_handle_args(args);
  start_helper([&host, args = std::move(args)]() mutable { second_instance_thread(host, std::move(args)); });
}

}  // namespace shell
