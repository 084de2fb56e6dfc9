/*
 * Lets the shell reach the GTK window and its web view from other threads. Window work goes
 * through run_on_loop, which runs it in place on the loop thread and otherwise hands it to GLib's
 * main context. An event takes two paths: native listeners are called at once on the emitting
 * thread, while the page's copy is queued and evaluated on the loop thread. attach sets the window
 * and view, and takes null for both when the window goes, so work that arrives late finds nothing
 * to act on.
 */
#include "desktop/linux/gtk_host.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "desktop/linux/desktop_integration.h"
#include "desktop/linux/instance_hand_over.h"

namespace gtk_shell {

namespace {

constexpr std::string_view kMainLabel = "main";

// Carries a std::function through GLib's C callbacks.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this as the destroy notify, also when the source goes without having run, so the
// function is freed here and not in run_task.
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::atomic<bool> trace_enabled{false};
std::mutex trace_mutex;
std::vector<std::string> traced;

}  // namespace

void enable_startup_trace() { trace_enabled.store(true); }

// The time is taken before the lock, so waiting for another thread does not shift it. Each mark is
// written once per process: a second "mapped" stops at the comparison.
void trace_startup(const char* what) {
  if (!trace_enabled.load()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  {
    std::lock_guard lock(trace_mutex);
    for (const auto& seen : traced) {
      if (seen == what) return;
    }
    traced.emplace_back(what);
  }
  const std::string line =
      fmt::format("brisolet-trace {} {}\n", what, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> deep_link_from_launch(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes) {
  // Exactly the program's path and one URL: a launch with further arguments is not read as a link.
  if (args.size() != 2) return std::nullopt;
  // Relaxed parsing takes what a browser would hand over. A text the parser cannot write back
  // as a URL is not taken, like one that does not parse.
  auto url = parse_url(args[1], true);
  if (!url) return std::nullopt;
  for (const auto& wanted : schemes) {
    if (g_ascii_strcasecmp(url->scheme.c_str(), wanted.c_str()) == 0) return std::move(url->text);
  }
  return std::nullopt;
}

// The constructing thread is taken as the loop thread, so the host must be made on the thread that
// runs the GTK loop.
GtkHost::GtkHost(shell::AppContext context, std::vector<std::string> args)
    : context_(std::move(context)), args_(std::move(args)), loop_thread_(std::this_thread::get_id()) {}

bool GtkHost::is_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

// On the loop thread the task has finished when this returns, even with the loop closed. From
// another thread, true only means that GLib took the task.
bool GtkHost::run_on_loop(std::function<void()> task) {
  if (is_loop_thread()) {
    task();
    return true;
  }
  if (!loop_open_.load()) return false;
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                             free_task);
  return true;
}

bool GtkHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) return false;
  std::string payload_text;
  std::string script;
  try {
    payload_text = payload.dump();
    const nlohmann::ordered_json message{{"event", std::string(event)}, {"payload", payload}};
    // The guard makes the script do nothing while the page has not defined its receiver. A theme
    // change sends {"event":"window-theme-changed","payload":"dark"}.
    script = "window.__brisoletEvent&&window.__brisoletEvent(" + message.dump() + ")";
  } catch (const nlohmann::json::exception&) {
    return false;  // a text that is not UTF-8 cannot be written as JSON
  }

  std::vector<std::shared_ptr<std::function<void(const std::string&)>>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto it = listeners_.find(event); it != listeners_.end()) handlers = it->second;
  }
  // Called on the copied list with the lock released, so a handler may itself call listen or emit.
  for (const auto& handler : handlers) (*handler)(payload_text);

  // One queue for every thread, drained on the loop in emit order.
  bool post = false;
  {
    std::lock_guard lock(events_mutex_);
    page_events_.push_back(std::move(script));
    // Only the emit that finds no drain pending posts one; those that follow join the same batch.
    if (!drain_posted_) post = drain_posted_ = true;
  }
  if (is_loop_thread()) {
    drain_page_events();
  } else if (post && !run_on_loop([this] { drain_page_events(); })) {
    std::lock_guard lock(events_mutex_);
    // No drain was posted after all; left set, the flag would keep later emits from posting one.
    drain_posted_ = false;
    return false;
  }
  return true;
}

void GtkHost::drain_page_events() {
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(events_mutex_);
    scripts.swap(page_events_);
    drain_posted_ = false;
  }
  // Checked after the swap: events emitted while there is no view are dropped, not kept for a
  // later page.
  if (view_ == nullptr) return;
  for (const auto& script : scripts) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void GtkHost::listen(std::string_view event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(event), decltype(listeners_)::mapped_type{}).first;
  it->second.push_back(std::make_shared<std::function<void(const std::string&)>>(std::move(handler)));
}

void GtkHost::attach(GtkWindow* window, WebKitWebView* view) {
  window_.store(window);
  view_ = view;
}

bool GtkHost::window_op(std::string_view label, std::function<void(GtkWindow*)> op) {
  if (label != kMainLabel) return false;
  if (is_loop_thread()) {
    GtkWindow* window = window_.load();
    if (window == nullptr) return false;
    op(window);
    return true;
  }
  return run_on_loop([this, op = std::move(op)] {
    // The window is looked up again when the task runs, since it may have closed after the call
    // returned true.
    if (GtkWindow* window = window_.load()) op(window);
  });
}

bool GtkHost::window_exists(std::string_view label) {
  if (label != kMainLabel) return false;
  return window_.load() != nullptr;
}

std::vector<std::string> GtkHost::window_labels() {
  if (window_exists(kMainLabel)) return {std::string(kMainLabel)};
  return {};
}

bool GtkHost::set_always_on_top(std::string_view label, bool on) {
  return window_op(label, [on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
}

bool GtkHost::show(std::string_view label) {
  return window_op(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

bool GtkHost::unminimize(std::string_view label) {
  return window_op(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

bool GtkHost::set_focus(std::string_view label) {
  return window_op(label, [](GtkWindow* w) { gtk_window_present(w); });
}

bool GtkHost::request_user_attention(std::string_view label, shell::AttentionKind) {
  // X11 knows one kind of attention request, the urgency hint; the window manager shows it. The
  // window takes it back when it gets the focus; a window that has the focus already has the
  // attention and no change of focus would take the hint back.
  return window_op(label, [](GtkWindow* w) {
    if (!gtk_window_is_active(w)) gtk_window_set_urgency_hint(w, TRUE);
  });
}

void GtkHost::deep_link_handle_args(const std::vector<std::string>& args) {
  auto link = deep_link_from_launch(args, context_.settings.deep_link_schemes);
  if (!link) return;
  {
    std::lock_guard lock(link_mutex_);
    // Stored before the emit: the first launch's link arrives before there is a view, so the
    // page's event is dropped and the link remains available through current_link.
    current_link_ = *link;
  }
  emit("deep-link://new-url", nlohmann::ordered_json::array({*link}));
}

std::optional<std::string> GtkHost::current_link() {
  std::lock_guard lock(link_mutex_);
  return current_link_;
}

// _exit skips static destructors and atexit handlers, and does not flush stdio buffers.
void GtkHost::exit_process(int code) { _exit(code); }

std::expected<void, std::string> GtkHost::restart_as(const std::vector<std::string>& argv) {
  return restart_instance(*this, argv);
}

}  // namespace gtk_shell
