#pragma once
// The shell's Host over GTK: tasks posted to the GLib main loop, events to backend listeners and
// to the page through one ordered queue, window operations on "main", the deep-link state.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app/app_context.h"
#include "shell/commands/host.h"

namespace gtk_shell {

class GtkHost final : public shell::Host {
 public:
  // `args` are the process arguments, the program's path first. Call on the thread that will
  // run the loop.
  GtkHost(shell::AppContext context, std::vector<std::string> args);

  const shell::AppContext& app_context() const override { return context_; }
  bool run_on_loop(std::function<void()> task) override;
  bool is_loop_thread() const override;
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void listen(std::string_view event, std::function<void(const std::string&)> handler) override;
  bool window_exists(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  bool set_always_on_top(std::string_view label, bool on) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool set_focus(std::string_view label) override;
  bool request_user_attention(std::string_view label, shell::AttentionKind kind) override;
  std::vector<std::string> process_args() override { return args_; }
  void deep_link_handle_args(const std::vector<std::string>& args) override;
  [[noreturn]] void exit_process(int code) override;
  std::expected<void, std::string> restart_as(const std::vector<std::string>& argv) override;

  // The window "main" and its web view, set on the loop thread when they are made and cleared
  // when the window is destroyed.
  void attach(GtkWindow* window, WebKitWebView* view);
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_.load(); }

  // The deep-link facility's current link (null before any launch met its rule).
  std::optional<std::string> current_link();

  // After this, run_on_loop refuses (the loop has ended).
  void close_loop() { loop_open_.store(false); }

 private:
  bool window_op(std::string_view label, std::function<void(GtkWindow*)> op);
  void drain_page_events();

  shell::AppContext context_;
  std::vector<std::string> args_;
  std::thread::id loop_thread_;
  std::atomic<bool> loop_open_{true};
  std::atomic<GtkWindow*> window_{nullptr};
  WebKitWebView* view_ = nullptr;

  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<std::shared_ptr<std::function<void(const std::string&)>>>, std::less<>>
      listeners_;

  std::mutex events_mutex_;
  std::vector<std::string> page_events_;  // scripts, in emit order
  bool drain_posted_ = false;

  std::mutex link_mutex_;
  std::optional<std::string> current_link_;
};

// Start-up marks for the start-up benchmark (test builds, BRISOLET_TRACE_STARTUP set): one line
// "brisolet-trace {what} {steady clock ns}" on standard error, the first time `what` happens.
void enable_startup_trace();
void trace_startup(const char* what);

// Whether `name` may name an event: non-empty, and only ASCII letters, digits, "-", "/", ":"
// and "_" (the names the page's bridge listens by).
bool valid_event_name(std::string_view name);

// The deep-link facility's reading of a launch: when `args` are exactly the program's path and
// one more, and that one is valid UTF-8 and parses as a URL whose scheme is one of `schemes`
// (compared without case), the URL as the parser writes it back (scheme in lower case); else
// nothing, also for a text the parser cannot write back (see parse_url). Quotes are not trimmed.
std::optional<std::string> deep_link_from_launch(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes);

}  // namespace gtk_shell
