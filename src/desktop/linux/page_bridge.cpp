#include "desktop/linux/page_bridge.h"

#include <cstddef>
#include <memory>

#include <fmt/format.h>

#include "desktop/linux/desktop_integration.h"
#include "desktop/linux/file_dialogs.h"
#include "desktop/linux/window_theme.h"
#include "shell/app/page_permissions.h"
#include "shell/commands/command.h"
#include "shell/commands/page_files.h"
#include "shell/commands/page_message.h"
#include "shell/commands/runtime.h"

namespace gtk_shell {

namespace {

constexpr std::string_view kMainLabel = "main";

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
  GtkHost* host;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  void answer(shell::CommandOutcome outcome) {
    if (answered.exchange(true)) return;
    std::string text = reply_text(outcome);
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

class PageReplyChannel final : public shell::ReplyChannel {
 public:
  explicit PageReplyChannel(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  void answer(shell::CommandOutcome outcome) override { pending_->answer(std::move(outcome)); }

 private:
  std::shared_ptr<PendingReply> pending_;
};

const nlohmann::json& field(const nlohmann::json& args, const char* key) {
  static const nlohmann::json null_value;
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

std::expected<std::string, std::string> text_argument(const nlohmann::json& args, const char* key) {
  const auto& value = field(args, key);
  if (!value.is_string()) return std::unexpected(fmt::format("invalid args `{}`: expected a string", key));
  return value.get<std::string>();
}

std::expected<void, std::string> check_scheme(GtkHost& host, const nlohmann::json& args) {
  auto scheme = text_argument(args, "scheme");
  if (!scheme) return std::unexpected(scheme.error());
  for (const auto& configured : host.app_context().settings.deep_link_schemes) {
    if (configured == *scheme) return {};
  }
  return std::unexpected(fmt::format("scheme {} is not configured", *scheme));
}

using Answer = std::function<void(shell::CommandOutcome)>;

// Runs a blocking file operation on the runtime's pool and answers from there; the loop goes on.
void answer_from_pool(std::function<shell::CommandOutcome()> run, const Answer& answer) {
  shell::runtime().pool().submit([run = std::move(run), answer] { answer(run()); },
                                 [answer](std::string_view why) { answer(std::unexpected(std::string(why))); });
}

// The shell's own operations, after admit_page_call has let the call through. Returns false for a
// granted operation that this shell does not carry out.
bool run_operation(GtkHost& host, const std::string& name, const nlohmann::json& args, const Answer& answer) {
  if (name == "app|version") {
    answer(nlohmann::ordered_json(host.app_context().settings.version));
  } else if (name == "deep-link|get-current") {
    auto link = host.current_link();
    answer(link ? nlohmann::ordered_json::array({*link}) : nlohmann::ordered_json(nullptr));
  } else if (name == "deep-link|is-registered") {
    auto ok = check_scheme(host, args);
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
    show_file_dialog(host.window(), args, name == "dialog|save", answer);
  } else if (name == "fs|read-text-file" || name == "fs|write-text-file") {
    auto path = text_argument(args, "path");
    if (!path) return answer(std::unexpected(path.error())), true;
    // The system takes a path up to its first NUL: another file than the one named.
    if (path->find('\0') != std::string::npos) {
      return answer(std::unexpected(std::string("invalid args `path`: the path holds a NUL byte"))), true;
    }
    if (name == "fs|read-text-file") {
      answer_from_pool([path = std::move(*path)]() -> shell::CommandOutcome {
        auto text = shell::read_page_text_file(path);
        if (!text) return std::unexpected(text.error());
        return nlohmann::ordered_json(std::move(*text));
      }, answer);
    } else {
      auto contents = text_argument(args, "contents");
      if (!contents) return answer(std::unexpected(contents.error())), true;
      answer_from_pool([path = std::move(*path), contents = std::move(*contents)]() -> shell::CommandOutcome {
        if (auto written = shell::write_page_text_file(path, contents); !written) return std::unexpected(written.error());
        return nullptr;
      }, answer);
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
    // Only an explicit null resets the theme: arguments of another shape are a fault of the
    // caller, not a request to follow the desktop.
    const auto& theme = field(args, "theme");
    std::expected<void, std::string> set;
    if (args.is_object() && args.contains("theme") && theme.is_null()) {
      set = set_window_theme(std::nullopt);
    } else if (theme.is_string() && (theme == "light" || theme == "dark")) {
      set = set_window_theme(theme.get<std::string>());
    } else {
      return answer(std::unexpected(std::string(
                 "invalid args `theme`: expected an object whose `theme` is \"light\", \"dark\" or null"))),
             true;
    }
    if (!set) return answer(std::unexpected(set.error())), true;
    answer(nullptr);
  } else if (name == "event|listen" || name == "event|unlisten") {
    // Every event reaches the page anyway.
    answer(nullptr);
  } else {
    return false;
  }
  return true;
}

// One call as far as the loop takes it before its arguments are read.
struct PageCall {
  std::string name;
  bool local = false;
  bool operation = false;  // one of the shell's or plug-ins' operations, else an own command
  std::shared_ptr<PendingReply> pending;
  Answer answer;
};

void run_call(GtkHost& host, PageCall call, nlohmann::json payload) {
  if (call.operation) {
    const auto& table = host.app_context().permissions;
    if (auto admitted = shell::admit_page_call(table, call.name, payload, kMainLabel, call.local); !admitted) {
      return call.answer(std::unexpected(admitted.error()));
    }
    if (!run_operation(host, call.name, payload, call.answer)) {
      call.answer(std::unexpected(fmt::format("{} is not supported by this shell", call.name)));
    }
    return;
  }
  shell::CommandCall command;
  command.name = call.name;
  command.payload = std::move(payload);
  command.window_label = std::string(kMainLabel);
  command.local_origin = call.local;
  command.reply = std::make_unique<PageReplyChannel>(call.pending);
  if (!shell::dispatch_command(host, std::move(command))) {
    call.answer(std::unexpected(shell::command_not_found(call.name)));
  }
}

// A function of the page calls' JavaScriptCore context, made once and kept with it.
JSCValue* context_function(JSCContext* context, const char* key, const char* source) {
  auto* function = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), key));
  if (function == nullptr) {
    function = jsc_context_evaluate(context, source, -1);
    g_object_set_data_full(G_OBJECT(context), key, function, g_object_unref);
  }
  return function;
}

using HeldValue = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;

// The length of a string value in UTF-16 code units. JavaScriptCore keeps it with the string, so
// this costs nothing however long the string is; every conversion to UTF-8 costs its length.
std::size_t text_length(JSCValue* text) {
  HeldValue length(jsc_value_function_call(context_function(jsc_value_get_context(text), "brisolet-text-length",
                                                            "(function (s) { return s.length; })"),
                                           JSC_TYPE_VALUE, text, G_TYPE_NONE),
                   &g_object_unref);
  return static_cast<std::size_t>(jsc_value_to_double(length.get()));
}

// The part of a string value from code unit `from`, at most `units` long, cut short by one unit
// rather than between the halves of a surrogate pair. Taking it shares the string's characters.
HeldValue text_piece(JSCValue* text, std::size_t from, std::size_t units) {
  return HeldValue(
      jsc_value_function_call(
          context_function(jsc_value_get_context(text), "brisolet-text-piece",
                           "(function (s, i, n) { let e = Math.min(i + n, s.length);"
                           " const c = s.charCodeAt(e - 1);"
                           " if (e < s.length && c >= 0xd800 && c < 0xdc00) e--; return s.slice(i, e); })"),
          JSC_TYPE_VALUE, text, G_TYPE_DOUBLE, static_cast<double>(from), G_TYPE_DOUBLE, static_cast<double>(units),
          G_TYPE_NONE),
      &g_object_unref);
}

// A string value as UTF-8, through its JSON text, which keeps every character (an escaped NUL
// too): the string conversion of JSC stops at a lone surrogate, and "app|version" followed by one
// would then run app|version. A text holding one is kept as its JSON escapes, which match no
// operation and no command.
std::string exact_text(JSCValue* text) {
  std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(text, 0), &g_free);
  if (!json) return {};
  const std::string_view literal(json.get());
  auto parsed = nlohmann::json::parse(literal, nullptr, false);
  if (parsed.is_string()) return parsed.get<std::string>();
  return literal.size() >= 2 ? std::string(literal.substr(1, literal.size() - 2)) : std::string();
}

// The call's "cmd" as text, "" when the message has no text there. A name longer than any command
// or operation is never converted in full, as it names nothing: the failure is then its not-found
// answer, made of its first characters and its length.
std::expected<std::string, std::string> command_name(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::string();
  HeldValue cmd(jsc_value_object_get_property(message, "cmd"), &g_object_unref);
  if (!jsc_value_is_string(cmd.get())) return std::string();
  const std::size_t length = text_length(cmd.get());
  if (length <= shell::kShownNameLength) return exact_text(cmd.get());
  return std::unexpected(
      shell::command_not_found(exact_text(text_piece(cmd.get(), 0, shell::kShownNameHead).get()), length));
}

// The page's text is converted in pieces of this many UTF-16 code units, a millisecond or two of
// work each; the loop handles its other events between them.
constexpr std::size_t kPieceUnits = std::size_t{1} << 20;
// Arguments up to this long are parsed on the loop, longer ones on a runtime worker.
constexpr std::size_t kParseOnLoop = std::size_t{64} << 10;

// One call's arguments on their way from the page's text to UTF-8.
struct ArgumentText {
  GtkHost& host;
  PageCall call;
  HeldValue text;
  std::size_t units;  // the page's text's length
  std::size_t done = 0;
  std::string bytes;
};

// Converts the next piece; true once the whole text is converted. JSC's conversion stops at a lone
// surrogate, so a piece may give less than its length: read_page_arguments tells by the count.
bool convert_piece(ArgumentText& state) {
  HeldValue piece = text_piece(state.text.get(), state.done, kPieceUnits);
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(piece.get()), &g_bytes_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  state.bytes.append(data, size);
  const std::size_t taken = text_length(piece.get());
  state.done += taken;
  return taken == 0 || state.done >= state.units;
}

void run_converted(std::unique_ptr<ArgumentText> state) {
  GtkHost& host = state->host;
  auto go_on = [&host](PageCall taken, std::expected<nlohmann::json, std::string> parsed) {
    if (!parsed) return taken.answer(std::unexpected(parsed.error()));
    run_call(host, std::move(taken), std::move(*parsed));
  };
  if (state->bytes.size() <= kParseOnLoop) {
    auto parsed = shell::read_page_arguments(state->call.name, state->bytes, state->units);
    return go_on(std::move(state->call), std::move(parsed));
  }
  shell::runtime().spawn([go_on, held = std::shared_ptr<ArgumentText>(std::move(state))]() mutable {
    auto parsed = shell::read_page_arguments(held->call.name, held->bytes, held->units);
    held->bytes = std::string();
    // The loop ended meanwhile: the page is gone with it.
    (void)held->host.run_on_loop([go_on, held, parsed = std::move(parsed)]() mutable {
      go_on(std::move(held->call), std::move(parsed));
    });
  });
}

gboolean convert_when_idle(gpointer data) {
  auto& state = *static_cast<ArgumentText*>(data);
  if (!convert_piece(state)) return G_SOURCE_CONTINUE;
  run_converted(std::make_unique<ArgumentText>(std::move(state)));
  return G_SOURCE_REMOVE;
}

// Reads the call's "args" and runs the call. The page sends them as their JSON text, made in its
// own process; nothing or null is {}. The text is measured before any of it is converted and
// refused when too long; a text longer than one piece is converted at idle priority, a piece at a
// time, and parsed on a runtime worker when long. A page's typed array reaches the text as an
// object of index members ({"0": .., "1": ..}), as JSON.stringify writes it.
void take_arguments(GtkHost& host, JSCValue* message, PageCall call) {
  HeldValue args(jsc_value_is_object(message) ? jsc_value_object_get_property(message, "args") : nullptr,
                 &g_object_unref);
  if (!args || jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) {
    return run_call(host, std::move(call), nlohmann::json::object());
  }
  // Converting any other value here would take as long as the value is large.
  if (!jsc_value_is_string(args.get())) {
    return call.answer(std::unexpected(
        fmt::format("invalid args for command `{}`: the arguments must come as their JSON text", call.name)));
  }
  const std::size_t units = text_length(args.get());
  if (units > shell::kPageMessageLimit) {
    return call.answer(std::unexpected(shell::oversized_message(call.name, units, shell::MessageUnit::characters)));
  }
  auto state = std::make_unique<ArgumentText>(ArgumentText{host, std::move(call), std::move(args), units, 0, {}});
  if (convert_piece(*state)) return run_converted(std::move(state));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, convert_when_idle, state.release(),
                  [](gpointer data) { delete static_cast<ArgumentText*>(data); });
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& host = *static_cast<GtkHost*>(data);
  auto pending = std::shared_ptr<PendingReply>(new PendingReply{
      &host, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  auto name = command_name(message);
  PageCall call{name ? std::move(*name) : std::string(), shows_app_origin(host.view()), false, pending,
                [pending](shell::CommandOutcome outcome) { pending->answer(std::move(outcome)); }};
  if (!name) {
    call.answer(std::unexpected(name.error()));
    return TRUE;
  }

  // Every operation of the shell and its plug-ins passes the permission table first; the
  // program's own commands are the dispatcher's alone, and a remote page reaches none of them.
  call.operation = shell::is_page_operation(call.name);
  if (call.operation) {
    if (auto kept = shell::check_permission(host.app_context().permissions, call.name, kMainLabel, call.local); !kept) {
      call.answer(std::unexpected(kept.error()));
      return TRUE;
    }
  } else if (!call.local || shell::find_command(call.name) == nullptr) {
    call.answer(std::unexpected(shell::command_not_found(call.name)));
    return TRUE;
  }
  take_arguments(host, message, std::move(call));
  return TRUE;
}

}  // namespace

void prepare_page_calls() { g_object_unref(jsc_context_new()); }

bool shows_app_origin(WebKitWebView* view) {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const std::string origin(shell::kAppOrigin);
  return text == origin || text.starts_with(origin + "/");
}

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

void install_page_bridge(GtkHost& host, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::brisolet", G_CALLBACK(on_page_call), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "brisolet", nullptr);
}

}  // namespace gtk_shell
