#pragma once
// Web addresses as browsers read and write them (the WHATWG URL standard), for the special
// schemes http and https only, and the application/x-www-form-urlencoded serializer.
//
// Why our own: the authorize address must come out exactly as a browser would write it, and
// libcurl's URL API and uriparser differ from the standard (they keep the host's case, encode
// "~" and "*" differently and drop an empty query).
//
// The subset: scheme, credentials, domain and IPv4 hosts (with the standard's hex/octal IPv4
// forms), port, path with "." and ".." segments, query and fragment, with the standard's
// percent-encode sets. Other schemes, IPv6 hosts and internationalized domain names are refused
// with a description of their own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // lower-case domain or dotted IPv4
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::string path;      // serialized, starts with "/"
  std::optional<std::string> query;     // without "?"; empty is not absent
  std::optional<std::string> fragment;  // without "#"
};

// Parses an absolute address. Fails with an English description of the fault, e.g.
// "relative URL without a base", "unsupported scheme `ftp`", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid domain character".
std::expected<WebUrl, std::string> parse_web_url(std::string_view input);

// True for a host that names this machine over loopback: an IPv4 address in 127.0.0.0/8 (in any
// form the standard reads, "127.1" and "0x7f000001" included), "localhost" in any case, or
// "[::1]". A name with a trailing dot is not one: it goes to the resolver, which may answer
// anything.
bool is_loopback_host(std::string_view host);

// Requests carry bearer tokens, OAuth codes and refresh tokens, so plain http is only for a
// loopback host (the local stand-ins). Nothing when `scheme` is not "http" or `host` is
// loopback; else the refusal "plain http to {host} is refused: use https (plain http is only for
// a loopback host: 127.0.0.0/8, localhost or [::1])".
std::optional<std::string> plain_http_refusal(std::string_view scheme, std::string_view host);

// The standard serialization: scheme "://" [credentials "@"] host [":" port] path
// ["?" query] ["#" fragment].
std::string serialize_web_url(const WebUrl& url);

// application/x-www-form-urlencoded byte serializer: ASCII letters, digits and "*-._" stay,
// a blank becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// The pairs as name=value joined by "&", each side form-urlencoded.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Appends the pairs to the address's query: after "&" when a non-empty query is there, else as
// the whole query. A fragment stays after the query.
void append_query_pairs(WebUrl& url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace net
