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

// The Exec line of a desktop entry that starts `program` with one URL argument, then " %u": the
// path as it stands when it holds none of the characters the Desktop Entry format reserves (blank,
// tab, quotes, "\\", "<", ">", "~", "|", "&", ";", "$", "*", "?", "#", "`", "(", ")"), else quoted
// by the format's rules ("\"", "`", "$" and "\\" escaped); then "\\" doubled for the string value
// and "%" doubled. Failure for a path with a line break or a non-UTF-8 byte.
std::expected<std::string, std::string> desktop_exec_line(std::string_view program);

// Makes this program the default handler of "x-scheme-handler/{scheme}" (`scheme` in lower case).
// When the entry that the desktop finds under "{identifier}.desktop" (the installed one, shown in
// menus) starts this program with a URL and lists that type, that entry is made the handler and no
// file is written. Otherwise {data folder}/applications/{identifier}.url-{scheme}.desktop is
// written, hidden from menus, with TryExec naming the program, so that a removed or moved program
// leaves no handler that desktops still offer. A path that Debian's xdg-open could not start from
// an Exec line outside a known desktop (one needing quotes, or holding "%" or "[") is named by a
// link to the program, {data folder}/{identifier}/bin/{identifier}, made or replaced here, unless
// that path is one too; then the entry quotes the program's own path. A file
// "{identifier}.desktop" in the user's data folder holding just what earlier versions wrote there
// (which hid the installed entry) is removed first. Failure: "invalid url scheme: {scheme}", or
// the failed step's message.
std::expected<void, std::string> register_url_scheme(std::string_view identifier, std::string_view product_name,
                                                     std::string_view scheme);

// Whether the default handler of "x-scheme-handler/{scheme}" starts this very program.
bool url_scheme_registered(std::string_view scheme);

}  // namespace gtk_shell
