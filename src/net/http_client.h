#pragma once
// Blocking HTTP client on libcurl (OpenSSL flavour), shared by the store, installer and update
// code. One client is one connection cache: it is built per command, used from one thread and
// released when the command ends.
//
// Every request:
// - may only use http or https (libcurl would otherwise read file:// and other addresses), and
//   plain http only to a loopback host: any other is refused before any connection with
//   plain_http_refusal's text (net/web_url.h), the host as libcurl reads it; plain http never
//   goes through a proxy (http_proxy, all_proxy and ALL_PROXY are passed over), https takes the
//   environment's proxy as libcurl does;
//   an address libcurl cannot read fails with "URL using bad/illegal format or missing URL ({})",
//   the parser's cause in the brackets;
// - carries "Accept: */*" and no User-Agent; redirects are not followed (the streaming call may
//   follow them, https only);
// - refuses, before anything is sent, a header value holding a control character (libcurl would
//   pass CR/LF on as extra header lines); the refusal names the header, never the value;
// - runs with libcurl's verbose mode off, so no header, token or body is ever printed.
//
// `send` gives a reply only once its whole body is in: a transfer that breaks off after the status
// line (a stall into the time-out, a close or reset before the announced length, a body over the
// cap) fails the call just as a missing reply does, so no caller can take a broken body for the
// server's answer. The streaming call keeps the two apart: a failure before the final reply's
// headers is its error, a failure while the body is handed over arrives in the reply.
// Descriptions are libcurl's own text with its detail, made valid UTF-8, except where that text
// misnames the cause: a line of a reply's head over libcurl's limit (which it calls "Out of
// memory") is "reply headers are too large: a line of the reply's head is over libcurl's limit of
// 100 KiB".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Reply bodies read into memory are capped; a reply whose body is, or is announced to be, longer
// fails with "reply body is larger than 16 MiB".
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct ClientSettings {
  // Limit for the whole call: connection, reply and body. Zero means none.
  std::chrono::milliseconds request_timeout{0};
  // Limit for the connection alone. Zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer slower than `low_speed_bytes` per second for `low_speed_window` fails as timed out
  // (libcurl counts whole seconds). A zero window means no such cutoff.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_window{0};
};

struct Header {
  std::string name;
  std::string value;  // never printed: it may hold a bearer token
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as is for POST
};

struct Response {
  std::uint16_t status = 0;
  // The final reply's header lines as "Name: value", in order, without the line ends.
  std::vector<std::string> headers;
  std::string body;
};

// Callbacks of the streaming call.
struct StreamHandlers {
  // Called once when the final reply's headers are complete, before any body byte, with its
  // status and the announced body length (nullopt when the reply names none). Returning false
  // stops the transfer (the reply then reports `stopped`).
  std::function<bool(std::uint16_t status, std::optional<std::uint64_t> content_length)> on_response;
  // Called for every piece of the body (at most 64 KiB each); returning false stops the
  // transfer (the reply then reports `stopped`).
  std::function<bool(std::span<const char> chunk)> on_data;
  // Redirects to follow, each only to an https address; 0 follows none.
  long max_redirects = 0;
};

struct StreamResponse {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  std::string effective_url;  // the address of the final reply, after redirects
  // True when a handler stopped the transfer; `body` then fails with "transfer stopped by the
  // receiver".
  bool stopped = false;
  // Failure while the body was received (truncated body, time-out after the headers, ...).
  std::expected<void, std::string> body;
  // True when that failure is the connection's end before the announced length (libcurl's
  // partial-file failure): the body is short, but no read failed.
  bool ended_short = false;
};

class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientSettings& settings() const { return settings_; }

  // Sends the request and reads the whole reply body (at most kMaxBodyBytes). Fails with the
  // description of whatever kept the request or the whole reply from arriving.
  std::expected<Response, std::string> send(const Request& request);

  // Sends the request and hands the body over piece by piece instead of keeping it.
  std::expected<StreamResponse, std::string> stream(const Request& request, const StreamHandlers& handlers);

 private:
  struct Handle;
  ClientSettings settings_;
  std::unique_ptr<Handle> handle_;
};

// The standard reason phrase of a status ("Not Found" for 404), or nullopt for a code the HTTP
// standards do not name.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

// The refusal text for a header value with a control character, as `send` gives it.
std::string control_character_refusal(std::string_view header_name);

}  // namespace net
