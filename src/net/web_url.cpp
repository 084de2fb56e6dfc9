/*
 * Parses, checks and writes http and https addresses. parse_web_url walks one cleaned copy of the
 * input with a single index, from the scheme to the fragment, and returns at the first fault.
 * Credentials, path, query and fragment are percent-encoded as they are stored, so
 * serialize_web_url only joins the fields. parse_host and is_loopback_host share one IPv4 reading
 * and so agree on forms such as "127.1". The form encoder has a byte rule of its own, and
 * append_query_pairs puts its output behind an already encoded query.
 */
#include "net/web_url.h"

#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "text/path_text.h"

namespace net {

namespace {

constexpr const char* kHex = text::kUpperHexDigits;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char lower(char c) { return text::ascii_lower(c); }

// The standard's percent-encode sets, from the smallest up. Bytes of 0x80 and above (the UTF-8
// of non-ASCII code points) are in every set.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }

// '%' is in none of the sets, so escapes already in the input pass unchanged: "%20" does not
// become "%2520". A stray '%' stays bare as well.
bool in_set(unsigned char b, EncodeSet set) {
  if (in_c0_control_set(b)) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' || b == '{' || b == '}';
    // Builds on the path set. With '/', '?', '#', ':' and '@' all escaped, written credentials
    // cannot end the authority early or shift where the host begins.
    case EncodeSet::Userinfo:
      return in_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Works byte by byte, so a caller may pass one byte of a longer UTF-8 sequence at a time: "é" (C3
// A9) gives "%C3%A9" either way.
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
}

constexpr int hex_value(char c) { return text::hex_digit_value(c); }

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 is the index of the second digit, so an escape cut off at the end ("%4") stays as
    // literal text. The result is not decoded again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_domain_byte(unsigned char b) {
  if (b < 0x20 || b == 0x7F || b == '%') return true;
  switch (b) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The standard's IPv4 number: decimal, "0x" hex or leading-zero octal. nullopt: not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything above 2^32 fails later anyway; stop growing to stay clear of overflow.
    if (value <= (std::uint64_t{1} << 40)) value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Returns at least one part, an empty one for empty text, so callers may use back(). The parts are
// views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// The last label alone decides between IPv4 and a domain: "1.2.example" is a domain, while
// "example.1" must parse as IPv4 and so fails. One trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts even when it is no valid number, such as "09" (octal by its zero):
  // the host then goes to parse_ipv4 and is refused instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (input.starts_with("[")) return std::unexpected(std::string("IPv6 hosts are not supported"));
  // Decoded before the checks on its characters, so an escaped byte is judged as what it stands
  // for: "ex%41mple" becomes "example", and "a%2Fb" is refused for its '/'.
  const std::string domain = percent_decode(input);
  std::string ascii;
  for (char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return std::unexpected(std::string("internationalized domain names are not supported"));
    ascii += lower(c);
  }
  for (auto label : split_dots(ascii)) {
    if (label.starts_with("xn--")) return std::unexpected(std::string("internationalized domain names are not supported"));
  }
  if (ascii.empty()) return std::unexpected(std::string("empty host"));
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(std::string("invalid domain character"));
    }
  }
  // There is no way back to a domain from here: a numeric host that parse_ipv4 refuses fails the
  // whole parse.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "http" ? 80 : 443; }

}  // namespace

std::expected<WebUrl, std::string> parse_web_url(std::string_view raw) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  WebUrl url;
  // Scheme.
  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected(std::string("relative URL without a base"));
  // Digits, '-' and '.' are scheme characters too, so "localhost:8080" fails as unsupported scheme
  // `localhost`, while "example.com/x" stops at the '/' without a colon and counts as relative.
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.')) {
    url.scheme += lower(input[i]);
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return std::unexpected(std::string("relative URL without a base"));
  if (url.scheme != "http" && url.scheme != "https") {
    return std::unexpected(fmt::format("unsupported scheme `{}`", text::lossy_utf8(url.scheme)));
  }
  ++i;
  // Special schemes ignore any run of slashes and backslashes before the authority.
  while (i < input.size() && (input[i] == '/' || input[i] == '\\')) ++i;

  // Authority: up to the first "/", "\", "?" or "#".
  std::size_t end = i;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?' && input[end] != '#') ++end;
  // A view into `input`, as are the parts cut from it below, so `input` must not change from here
  // on.
  std::string_view authority(input.data() + i, end - i);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::unexpected(std::string("missing host after credentials"));
    // Every "@" but the last belongs to the credentials, written as %40.
    const std::size_t colon = userinfo.find(':');
    // Without a colon this takes the whole userinfo. Later colons belong to the password: "u:p:q"
    // stores "p%3Aq".
    const std::string_view user = userinfo.substr(0, colon);
    percent_encode_into(url.username, user, EncodeSet::Userinfo);
    if (colon != std::string_view::npos) percent_encode_into(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  if (!authority.starts_with("[")) {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host_text = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
  }
  if (host_text.empty()) return std::unexpected(std::string("empty host"));
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after every digit, which also keeps `port` from overflowing on a long run of
      // digits.
      if (port > 65535) return std::unexpected(std::string("port number out of range"));
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }
  i = end;

  // Path.
  std::vector<std::string> segments;
  // One slash goes, because the join below puts one before each segment. A second slash ends an
  // empty segment, so the path "//a" stays "//a".
  if (i < input.size() && (input[i] == '/' || input[i] == '\\')) ++i;
  std::string buffer;
  while (true) {
    const bool at_end = i >= input.size() || input[i] == '?' || input[i] == '#';
    if (at_end || input[i] == '/' || input[i] == '\\') {
      // Dot segments act on what is collected so far: "/a/b/../c" drops "b" and gives "/a/c", and
      // ".." at the root drops nothing. Where the path ends in a dot segment, an empty segment
      // keeps the closing slash: "/a/b/.." gives "/a/".
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (at_end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (at_end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (at_end) break;
      ++i;
      continue;
    }
    percent_encode_into(buffer, std::string_view(&input[i], 1), EncodeSet::Path);
    ++i;
  }
  for (const auto& segment : segments) url.path += "/" + segment;
  // push_back, not `= "/"`: GCC 12 at -O3 reports a false overlap (-Wrestrict) in the inlined
  // replace that assigning a one-character string literal goes through; there is none.
  if (url.path.empty()) url.path.push_back('/');

  // Query, then fragment.
  if (i < input.size() && input[i] == '?') {
    ++i;
    const std::size_t hash = input.find('#', i);
    const std::size_t stop = hash == std::string::npos ? input.size() : hash;
    // Set even when nothing follows the '?', so an empty query survives serialization.
    url.query.emplace();
    percent_encode_into(*url.query, std::string_view(input).substr(i, stop - i), EncodeSet::SpecialQuery);
    i = stop;
  }
  if (i < input.size() && input[i] == '#') {
    url.fragment.emplace();
    percent_encode_into(*url.fragment, std::string_view(input).substr(i + 1), EncodeSet::Fragment);
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  std::string lowered;
  for (char c : host) lowered += lower(c);
  if (lowered == "localhost" || lowered == "[::1]") return true;
  // The trailing dot has to be caught here, since parse_ipv4 would accept "127.0.0.1.".
  if (lowered.empty() || lowered.ends_with('.') || !ends_in_a_number(lowered)) return false;
  const auto address = parse_ipv4(lowered);
  return address && address->starts_with("127.");
}

std::optional<std::string> plain_http_refusal(std::string_view scheme, std::string_view host) {
  std::string lowered;
  for (char c : scheme) lowered += lower(c);
  // This is no list of allowed schemes: "ftp" gets nullopt as well, so callers must restrict the
  // scheme themselves.
  if (lowered != "http" || is_loopback_host(host)) return std::nullopt;
  return fmt::format("plain http to {} is refused: use https (plain http is only for a loopback host: "
                     "127.0.0.0/8, localhost or [::1])",
                     text::lossy_utf8(host));
}

// Writes the fields as they stand, so code that fills a WebUrl by hand must encode them first.
// Query and fragment are tested for presence, not content: an empty query still gives "?".
std::string serialize_web_url(const WebUrl& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// Unlike percent_encode_into this escapes '%' too, so it must run once on raw text: "a%20" becomes
// "a%2520".
std::string form_urlencode(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A non-empty `out` means a pair came before: even a pair with empty name and value adds "=".
    if (!out.empty()) out += '&';
    out += form_urlencode(name) + "=" + form_urlencode(value);
  }
  return out;
}

// The existing query is kept as it is; the pairs alone are encoded: "a=1" with the pair b, "x y"
// gives "a=1&b=x+y". With no pairs an absent query still becomes an empty one.
void append_query_pairs(WebUrl& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string query = url.query.value_or("");
  if (!query.empty() && !pairs.empty()) query += '&';
  query += form_urlencode_pairs(pairs);
  url.query = std::move(query);
}

}  // namespace net
