#pragma once
// What the program asks of the Linux desktop: opening an address with the user's default
// handler, and registering the program as the handler of its URL scheme (a desktop entry with
// "x-scheme-handler/{scheme}", made the default through GIO).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace gtk_shell {

struct ParsedUrl {
  std::string scheme;  // in lower case
  std::string text;    // the whole URL as the parser writes it back
};

// `text` parsed by GLib as an absolute URL with every percent-escape kept, and written back
// (scheme in lower case, dot segments removed). `relaxed` takes what a browser would. Nothing
// when the text is not UTF-8, holds a NUL, does not parse, or its parts cannot be written back
// as one URL: a path after a host must start with "/", a path without a host must not start
// with "//" ("brisolet://login;x" read relaxed, "https:/..//x" once "/.." is removed).
std::optional<ParsedUrl> parse_url(std::string_view text, bool relaxed);

// The address as a URL parser writes it back (scheme in lower case, percent-escapes kept), a
// text that normalises to itself. Failure, for every address parse_url refuses and for one whose
// written form parse_url refuses or writes back otherwise: "invalid url: {url}".
std::expected<std::string, std::string> normalise_url(std::string_view url);

// Opens `url` (already normalised and checked against the opener's scope) with the default
// handler of its scheme through GIO; no shell is involved. Failure: GIO's message.
std::expected<void, std::string> open_with_default_handler(const std::string& url);

// The Exec line of a desktop entry that starts `program` with one URL argument: the path quoted
// by the Desktop Entry rules ("\"", "`", "$" and "\\" escaped, then "\\" doubled for the string
// value, "%" doubled) and then " %u". Failure for a path with a line break or a non-UTF-8 byte.
std::expected<std::string, std::string> desktop_exec_line(std::string_view program);

// Writes {data folder}/applications/{identifier}.desktop naming this program as the handler of
// "x-scheme-handler/{scheme}" and makes it the default handler. Failure: the step's message.
std::expected<void, std::string> register_url_scheme(std::string_view identifier, std::string_view product_name,
                                                     std::string_view scheme);

// Whether the default handler of "x-scheme-handler/{scheme}" starts this very program.
bool url_scheme_registered(std::string_view scheme);

}  // namespace gtk_shell
