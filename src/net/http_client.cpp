#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "build_settings.h"
#include "net/web_url.h"
#include "text/ascii.h"
#include "text/path_text.h"

namespace net {

namespace {

constexpr std::string_view kBodyTooLarge = "reply body is larger than 16 MiB";
constexpr std::string_view kStoppedByReceiver = "transfer stopped by the receiver";
// libcurl holds each line of a reply's head in a buffer of at most CURL_MAX_HTTP_HEADER bytes
// and names a longer line "Out of memory" (CURLE_TOO_LARGE from 8.6 on).
const std::string kHeadersTooLarge =
    fmt::format("reply headers are too large: a line of the reply's head is over libcurl's limit of {} KiB",
                CURL_MAX_HTTP_HEADER / 1024);

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  bool following = false;
  // True once the headers of the final reply are complete: a failure after this point happened
  // while the body was read.
  bool final_headers = false;
  bool location_seen = false;
  bool announced = false;
  bool stopped = false;
  std::string body;
  std::vector<std::string> header_lines;  // of the reply being received
  std::string body_failure;  // own reason for stopping the body, if any
  const StreamHandlers* handlers = nullptr;  // streaming call only
};

std::uint16_t response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
}

std::optional<std::uint64_t> content_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

bool starts_with_ci(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text::ascii_lower(line[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Tells the streaming caller about the final reply once; false when the caller stops.
bool announce(Transfer& t) {
  if (t.announced || t.handlers == nullptr) return true;
  t.announced = true;
  if (t.handlers->on_response && !t.handlers->on_response(response_code(t.easy), content_length(t.easy))) {
    t.stopped = true;
    t.body_failure = kStoppedByReceiver;
    return false;
  }
  return true;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(buffer, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply starts: an interim 1xx reply or the next hop of a redirect.
    t->final_headers = false;
    t->location_seen = false;
    t->header_lines.clear();
  } else if (line == "\r\n" || line == "\n") {
    const std::uint16_t status = response_code(t->easy);
    const bool redirect_hop = t->following && is_redirect_status(status) && t->location_seen;
    if (status >= 200 && !redirect_hop) {
      t->final_headers = true;
      if (!announce(*t)) return 0;
      // A body announced above the cap can only end over it or broken off, so it is refused
      // before the first byte rather than after 16 MiB of it.
      if (t->handlers == nullptr) {
        if (const auto length = content_length(t->easy); length && *length > kMaxBodyBytes) {
          t->body_failure = kBodyTooLarge;
          return 0;
        }
      }
    }
  } else {
    if (starts_with_ci(line, "location:")) t->location_seen = true;
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    t->header_lines.emplace_back(text);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->final_headers) return n;  // body of an interim or redirect reply
  if (t->handlers != nullptr) {
    if (t->handlers->on_data && !t->handlers->on_data(std::span<const char>(data, n))) {
      t->stopped = true;
      t->body_failure = kStoppedByReceiver;
      return 0;
    }
    return n;
  }
  if (n > kMaxBodyBytes - t->body.size()) {
    t->body_failure = kBodyTooLarge;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// A transfer that failed for want of memory after the request went out and before the final
// reply's head was whole: libcurl's buffer for one line of the head was full.
bool head_overflow(CURL* easy, CURLcode code, const Transfer& transfer) {
  bool head_limit = code == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
  head_limit = head_limit || code == CURLE_TOO_LARGE;
#endif
  long sent = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  return head_limit && sent > 0 && !transfer.final_headers;
}

// libcurl's text for the code, with the error buffer's detail when it adds something.
std::string describe(CURLcode code, const char* error_buffer) {
  std::string text = curl_easy_strerror(code);
  std::string detail = error_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty() && detail != text) text += fmt::format(" ({})", detail);
  return text::lossy_utf8(text);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The address as libcurl reads it, with the flags of its own reading of CURLOPT_URL (a missing
// scheme is guessed: "host/path" goes out as http), refused when it would carry the request in
// plain http to a host that is not loopback. The transfer then takes this very reading
// (CURLOPT_CURLU), so the host checked is the host connected to: another parser's host can
// differ (the web's reading of "http://127.0.0.1\@host/" is 127.0.0.1, libcurl's is host).
struct CheckedUrl {
  Url url;
  // Plain http, which goes only to a loopback host: never through a proxy.
  bool plain_http = false;
};

std::expected<CheckedUrl, std::string> checked_url(const std::string& address) {
  Url url(curl_url());
  if (!url) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  // The transfer's own reading of CURLOPT_URL would name the cause in the error buffer; this
  // reading comes first, so it keeps the parser's cause itself.
  if (const CURLUcode parsed =
          curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
      parsed != CURLUE_OK) {
    return std::unexpected(
        text::lossy_utf8(fmt::format("{} ({})", curl_easy_strerror(CURLE_URL_MALFORMAT), curl_url_strerror(parsed))));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  const CurlText scheme_text(scheme);
  curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  const CurlText host_text(host);
  if (auto refusal = plain_http_refusal(scheme ? scheme : "", host ? host : "")) return std::unexpected(*refusal);
  const bool plain_http = scheme != nullptr && text::equals_ascii_ignoring_case(scheme, "http");
  return CheckedUrl{std::move(url), plain_http};
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string control_character_refusal(std::string_view header_name) {
  return fmt::format("header {} holds a control character; the request was not sent", text::lossy_utf8(header_name));
}

struct HttpClient::Handle {
  CURL* easy = nullptr;
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

HttpClient::HttpClient(ClientSettings settings) : settings_(settings), handle_(std::make_unique<Handle>()) {}
HttpClient::~HttpClient() = default;

namespace {

struct Outcome {
  CURLcode code = CURLE_OK;
  std::string description;
};

// Runs one transfer on the client's handle. The handle is reset first, which keeps its
// connection cache.
std::expected<Outcome, std::string> perform(CURL*& easy, const ClientSettings& settings, const Request& request,
                                            Transfer& transfer, long max_redirects) {
  for (const auto& header : request.headers) {
    if (has_control_character(header.name) || has_control_character(header.value)) {
      return std::unexpected(control_character_refusal(header.name));
    }
  }
  if (request.method != "GET" && request.method != "POST") {
    return std::unexpected(fmt::format("unsupported request method {}", text::lossy_utf8(request.method)));
  }
  global_init_once();
  auto url = checked_url(request.url);
  if (!url) return std::unexpected(url.error());
  if (easy == nullptr) easy = curl_easy_init();
  if (easy == nullptr) return std::unexpected(std::string("libcurl could not start a transfer"));
  curl_easy_reset(easy);

  Slist headers;
  bool ok = append(headers, "Accept: */*");
  for (const auto& header : request.headers) ok = ok && append(headers, header.name + ": " + header.value);
  // No "Expect: 100-continue" round trip before a large body.
  if (request.method == "POST") ok = ok && append(headers, "Expect:");
  if (!ok) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));

  char error_buffer[CURL_ERROR_SIZE] = {};
  transfer.easy = easy;
  transfer.following = max_redirects > 0;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
  // A proxy's CONNECT reply must not reach the header callback, or a TLS failure behind a proxy
  // would look like a failure while reading the body.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  if (settings.low_speed_window.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_bytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_window.count()));
  }
  if (const std::string_view ca = settings::kTestCaFile; !ca.empty()) {
    std::error_code ignored;
    // The system store stays in use through CURLOPT_CAPATH; only the bundle file is replaced.
    if (std::filesystem::is_regular_file(ca, ignored)) curl_easy_setopt(easy, CURLOPT_CAINFO, settings::kTestCaFile);
  }
  if (transfer.handlers != nullptr) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
  // libcurl takes a proxy from http_proxy, all_proxy and ALL_PROXY (SOCKS too) unless told
  // otherwise: plain http would carry a bearer token in clear text off the machine, and the
  // proxy's answer would stand for the loopback server's. https keeps the environment's proxy,
  // which sees only the tunnel. A redirect is only ever to https, and goes direct as well.
  if (url->plain_http) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(easy, CURLOPT_CURLU, url->url.get());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

  Outcome outcome;
  outcome.code = curl_easy_perform(easy);
  // Nothing may point into this frame once it returns.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
  if (outcome.code != CURLE_OK) {
    if (!transfer.body_failure.empty()) {
      outcome.description = transfer.body_failure;
    } else if (head_overflow(easy, outcome.code, transfer)) {
      outcome.description = kHeadersTooLarge;
    } else {
      outcome.description = describe(outcome.code, error_buffer);
    }
  }
  return outcome;
}

}  // namespace

std::expected<Response, std::string> HttpClient::send(const Request& request) {
  Transfer transfer;
  auto outcome = perform(handle_->easy, settings_, request, transfer, 0);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->code != CURLE_OK) return std::unexpected(outcome->description);
  Response response;
  response.status = response_code(handle_->easy);
  response.headers = std::move(transfer.header_lines);
  response.body = std::move(transfer.body);
  return response;
}

std::expected<StreamResponse, std::string> HttpClient::stream(const Request& request, const StreamHandlers& handlers) {
  Transfer transfer;
  transfer.handlers = &handlers;
  auto outcome = perform(handle_->easy, settings_, request, transfer, std::max(0L, handlers.max_redirects));
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->code != CURLE_OK && !transfer.final_headers) return std::unexpected(outcome->description);
  if (outcome->code == CURLE_OK) announce(transfer);
  StreamResponse response;
  response.stopped = transfer.stopped;
  response.status = response_code(handle_->easy);
  response.content_length = content_length(handle_->easy);
  char* url = nullptr;
  if (curl_easy_getinfo(handle_->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    response.effective_url = url;
  }
  if (outcome->code != CURLE_OK) response.body = std::unexpected(outcome->description);
  response.ended_short = outcome->code == CURLE_PARTIAL_FILE && transfer.body_failure.empty();
  return response;
}

}  // namespace net
