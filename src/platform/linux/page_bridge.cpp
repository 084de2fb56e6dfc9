/*
 * Answers the calls a page posts through a WebKit script message handler. Each call gets a shared
 * PendingReply; it is refused unless the view shows the app's origin, then offered to
 * run_operation, and a name that is not listed there goes on to shell::dispatch_command.
 * Operations check the permission for their name first and, for files and URLs, then the scope
 * with what that check gave back. Whichever side answers, PendingReply::answer builds the text and
 * posts it to the loop thread, and only the first answer counts.
 */
#include "platform/linux/page_bridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/file_write.h"
#include "platform/linux/desktop_integration.h"
#include "platform/linux/file_dialogs.h"
#include "platform/linux/window_theme.h"
#include "shell/page_permissions.h"

namespace gtk_shell {

namespace {

constexpr std::string_view kMainLabel = "main";

// Failure travels inside the text, not as a script error: a version answer reads
// {"ok":true,"value":"1.0"}, a refusal {"ok":false,"error":"..."}.
std::string reply_text(const shell::CommandOutcome& outcome) {
  nlohmann::ordered_json reply;
  if (outcome) {
    reply["ok"] = true;
    reply["value"] = *outcome;
  } else {
    reply["ok"] = false;
    reply["error"] = outcome.error();
  }
  // The page gets text, so bytes that are not UTF-8 become U+FFFD rather than losing the reply.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One page call's WebKit reply. It is touched only on the loop thread; the last owner to let go
// unrefs it there.
struct PendingReply {
  // Borrowed, so the host must outlive every pending reply. The reply and context below are owned,
  // one reference each, which the destructor gives back.
  GtkHost* host;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  void answer(shell::CommandOutcome outcome) {
    // The exchange lets exactly one caller through, even when two threads answer at once; later
    // answers are dropped silently.
    if (answered.exchange(true)) return;
    std::string text = reply_text(outcome);
    // The closure takes references of its own because this object may be destroyed before the loop
    // runs it; the unrefs at its end balance them.
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply);
    JSCContext* c = JSC_CONTEXT(g_object_ref(context));
    const bool posted = host->run_on_loop([r, c, text = std::move(text)] {
      JSCValue* value = jsc_value_new_from_json(c, text.c_str());
      webkit_script_message_reply_return_value(r, value);
      trace_startup("first-answer");
      g_object_unref(value);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
    (void)posted;  // the loop has ended: the page is gone with it
  }

  // The last owner may let go on another thread, so the unrefs are posted. The closure copies the
  // two pointers, since this object is gone by the time it runs.
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    if (!host->run_on_loop([r, c] {
          webkit_script_message_reply_unref(r);
          g_object_unref(c);
        })) {
      return;
    }
  }
};

// Shares the reply with on_page_call: a command that answers late keeps it alive, and the caller
// can still answer if the dispatcher turns the call down.
class PageReplyChannel final : public shell::ReplyChannel {
 public:
  explicit PageReplyChannel(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  void answer(shell::CommandOutcome outcome) override { pending_->answer(std::move(outcome)); }

 private:
  std::shared_ptr<PendingReply> pending_;
};

// Used both for an unknown command and for a page outside the app's origin, so the two refusals
// read the same.
std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// A missing key, a JSON null and arguments that are no object all read as null. The reference
// points into `args` or to the static null, so it must not outlive `args`.
const nlohmann::json& field(const nlohmann::json& args, const char* key) {
  static const nlohmann::json null_value;
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

// Nothing is converted: a number or a missing key is an error, while an empty string passes.
std::expected<std::string, std::string> text_argument(const nlohmann::json& args, const char* key) {
  const auto& value = field(args, key);
  if (!value.is_string()) return std::unexpected(fmt::format("invalid args `{}`: expected a string", key));
  return value.get<std::string>();
}

// The bytes are not checked here; any that are not UTF-8 are replaced when reply_text dumps the
// answer.
std::expected<nlohmann::ordered_json, std::string> read_text_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(fmt::format("failed to open file at path: {} with error: {}", path, std::strerror(errno)));
  std::string bytes;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // fread gives 0 at the end of the file and on an error alike, so only ferror tells a whole file
  // from a broken read. errno is kept before fclose can change it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", path, std::strerror(error)));
  return nlohmann::ordered_json(std::move(bytes));
}

std::expected<nlohmann::ordered_json, std::string> write_text_file(const std::string& path, const std::string& contents) {
  auto written = platform::write_file_atomically(
      path, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
  if (!written) return std::unexpected(fmt::format("failed to write file at path: {} with error: {}", path, written.error()));
  return nullptr;
}

// The comparison is exact, letter case included. Success also proves that "scheme" is a string,
// which is why callers then take it with get without testing it again.
std::expected<void, std::string> check_scheme(GtkHost& host, const nlohmann::json& args) {
  auto scheme = text_argument(args, "scheme");
  if (!scheme) return std::unexpected(scheme.error());
  for (const auto& configured : host.app_context().settings.deep_link_schemes) {
    if (configured == *scheme) return {};
  }
  return std::unexpected(fmt::format("scheme {} is not configured", *scheme));
}

using Answer = std::function<void(shell::CommandOutcome)>;

// The shell's own operations. Returns false when `name` is none of them.
bool run_operation(GtkHost& host, const std::string& name, const nlohmann::json& args, bool local, Answer answer) {
  // A name must stand in this list to reach the chain below. One added only to the chain is
  // reported as unknown; one added only here falls into the last branch and is answered with null.
  static const std::string_view kOperations[] = {
      "app|version",       "deep-link|get-current", "deep-link|is-registered", "deep-link|register",
      "dialog|open",       "dialog|save",           "fs|read-text-file",       "fs|write-text-file",
      "opener|open-url",   "window|theme",          "window|set-theme",        "event|listen",
      "event|unlisten"};
  bool known = false;
  for (auto op : kOperations) known = known || (op.size() == name.size() && op == name);
  if (!known) return false;

  const auto& table = host.app_context().permissions;
  // Checked before any argument is looked at. A refusal still returns true: the name belongs here,
  // so the call must not go on to the dispatcher. What the check gives back is needed for the path
  // scope below.
  auto kept = shell::check_permission(table, name, kMainLabel, local);
  if (!kept) {
    answer(std::unexpected(kept.error()));
    return true;
  }

  if (name == "app|version") {
    answer(nlohmann::ordered_json(host.app_context().settings.version));
  } else if (name == "deep-link|get-current") {
    auto link = host.current_link();
    // One link comes back as an array of one, no link as null rather than an empty array.
    answer(link ? nlohmann::ordered_json::array({*link}) : nlohmann::ordered_json(nullptr));
  } else if (name == "deep-link|is-registered") {
    auto ok = check_scheme(host, args);
    // The comma form used from here on sends the error and returns true, as the call has been
    // dealt with.
    if (!ok) return answer(std::unexpected(ok.error())), true;
    answer(nlohmann::ordered_json(url_scheme_registered(field(args, "scheme").get<std::string>())));
  } else if (name == "deep-link|register") {
    auto ok = check_scheme(host, args);
    if (!ok) return answer(std::unexpected(ok.error())), true;
    const auto& settings = host.app_context().settings;
    auto registered = register_url_scheme(settings.identifier, settings.product_name,
                                          field(args, "scheme").get<std::string>());
    if (!registered) return answer(std::unexpected(registered.error())), true;
    answer(nullptr);
  } else if (name == "dialog|open" || name == "dialog|save") {
    // The answer is handed over instead of given here, so this function can return before the page
    // has its reply.
    show_file_dialog(host.window(), args, name == "dialog|save", std::move(answer));
  } else if (name == "fs|read-text-file" || name == "fs|write-text-file") {
    auto path = text_argument(args, "path");
    if (!path) return answer(std::unexpected(path.error())), true;
    // The system takes a path up to its first NUL: another file than the one named.
    if (path->find('\0') != std::string::npos) {
      return answer(std::unexpected(std::string("invalid args `path`: the path holds a NUL byte"))), true;
    }
    // The scope is settled before the file is touched, and for a write before the contents are
    // even looked at.
    if (auto scoped = shell::path_in_scope(table, "fs", *kept, *path); !scoped) {
      return answer(std::unexpected(scoped.error())), true;
    }
    if (name == "fs|read-text-file") {
      answer(read_text_file(*path));
    } else {
      auto contents = text_argument(args, "contents");
      if (!contents) return answer(std::unexpected(contents.error())), true;
      answer(write_text_file(*path, *contents));
    }
  } else if (name == "opener|open-url") {
    auto url = text_argument(args, "url");
    if (!url) return answer(std::unexpected(url.error())), true;
    auto opened = open_url_in_scope(host, *url);
    if (!opened) return answer(std::unexpected(opened.error())), true;
    answer(nullptr);
  } else if (name == "window|theme") {
    answer(nlohmann::ordered_json(window_theme()));
  } else if (name == "window|set-theme") {
    const auto& theme = field(args, "theme");
    // A missing theme reads as null too, so leaving it out clears the choice just as an explicit
    // null does.
    if (theme.is_null()) {
      set_window_theme(std::nullopt);
    } else if (theme.is_string() && (theme == "light" || theme == "dark")) {
      set_window_theme(theme.get<std::string>());
    } else {
      return answer(std::unexpected(std::string("invalid args `theme`: expected \"light\", \"dark\" or null"))), true;
    }
    answer(nullptr);
  } else {
    // event|listen and event|unlisten: every event reaches the page anyway.
    answer(nullptr);
  }
  return true;
}

// The call's "args" as the dispatcher takes them: a typed array or an ArrayBuffer is a raw
// byte body, anything else its JSON value ({} when absent).
nlohmann::json call_payload(JSCValue* message, const nlohmann::json& parsed) {
  // Bytes have to be taken from the script value itself: as JSON, a typed array of 1 and 2 would
  // turn into {"0":1,"1":2} and an ArrayBuffer into {}.
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "args")) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    std::optional<nlohmann::json> bytes;
    if (jsc_value_is_typed_array(args)) {
      // get_data counts elements; get_size counts bytes.
      auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(args, nullptr));
      // Three 16-bit elements give a size of 6, the length the byte copy needs.
      const gsize size = jsc_value_typed_array_get_size(args);
      bytes = nlohmann::json::binary(std::vector<std::uint8_t>(data, data + size));
    } else if (jsc_value_is_array_buffer(args)) {
      gsize size = 0;
      auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(args, &size));
      bytes = nlohmann::json::binary(std::vector<std::uint8_t>(data, data + size));
    }
    // Only now, after the copy: the data pointer belongs to the script value.
    g_object_unref(args);
    if (bytes) return *bytes;
  }
  if (parsed.is_object() && parsed.contains("args") && !parsed["args"].is_null()) return parsed["args"];
  return nlohmann::json::object();
}

// Returns TRUE on every path, which tells WebKit that the message is handled; the reference taken
// on the reply allows the answer to come after this handler has returned.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& host = *static_cast<GtkHost*>(data);
  auto pending = std::shared_ptr<PendingReply>(new PendingReply{
      &host, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  Answer answer = [pending](shell::CommandOutcome outcome) { pending->answer(std::move(outcome)); };

  nlohmann::json parsed;
  // A message with no JSON form, or text that does not parse, throws nothing: `parsed` is then no
  // object and the name stays empty.
  if (char* json = jsc_value_to_json(message, 0)) {
    parsed = nlohmann::json::parse(json, nullptr, false);
    g_free(json);
  }
  // The name keeps every byte, an escaped NUL too, so that only an exact name matches.
  std::string name;
  if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) name = parsed["cmd"].get<std::string>();

  // Judged by the address the view shows when the call arrives, not by anything the message says.
  // A refused call never has its payload read.
  const bool local = shows_app_origin(host.view());
  if (!local) {
    answer(std::unexpected(not_found(name)));
    return TRUE;
  }
  nlohmann::json payload = call_payload(message, parsed);
  // `answer` is passed as a copy and the payload by reference, so both are still whole for the
  // dispatcher when this declines.
  if (run_operation(host, name, payload, local, answer)) return TRUE;

  shell::CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.window_label = std::string(kMainLabel);
  call.local_origin = local;
  call.reply = std::make_unique<PageReplyChannel>(pending);
  // Should the channel have answered already, this second answer is dropped by the `answered`
  // flag.
  if (!shell::dispatch_command(host, std::move(call))) answer(std::unexpected(not_found(name)));
  return TRUE;
}

}  // namespace

// The slash matters: with a bare prefix test, an origin ending in "abc" would also accept one that
// goes on as "abcd". No view or no address counts as not the app.
bool shows_app_origin(WebKitWebView* view) {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string origin(shell::kAppOrigin);
  return text == origin || text.starts_with(origin + "/");
}

// Passes the origin as local without looking at the view, so a call made for a page must have
// passed shows_app_origin first. The scope check and the opening use the same normalised text:
// what was checked is what is opened.
std::expected<void, std::string> open_url_in_scope(GtkHost& host, std::string_view url) {
  const auto& table = host.app_context().permissions;
  auto kept = shell::check_permission(table, "opener|open-url", kMainLabel, true);
  if (!kept) return std::unexpected(kept.error());
  auto normalised = normalise_url(url);
  if (!normalised) return std::unexpected(normalised.error());
  if (auto scoped = shell::url_in_scope(table, "opener", *kept, *normalised); !scoped) {
    return std::unexpected(scoped.error());
  }
  return open_with_default_handler(*normalised);
}

// The detail after "::" must equal the registered name, or no call arrives. The signal is
// connected first so that no message can come in unheard. The host is passed as a bare pointer and
// must outlive the connection.
void install_page_bridge(GtkHost& host, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::brisolet", G_CALLBACK(on_page_call), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "brisolet", nullptr);
}

}  // namespace gtk_shell
