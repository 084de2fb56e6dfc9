/*
 * Runs a Node script as a child process, learns its ports from one JSON line on its stdout, and
 * talks to it over HTTP with libcurl. start() builds the arguments, spawns node with a pipe as its
 * stdout and fills in the ports before it hands the object out. The object owns the child's pid
 * and the pipe's read end; a move passes both on, and stop(), run by the destructor and by move
 * assignment, ends the child and closes the pipe. scenario(), log() and reset() go through
 * control(), which uses the plain HTTP port and turns failures into error texts.
 */
#include "support/standin.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"

extern char** environ;

namespace support {
namespace {

// The first start may have to make the test CA, which takes a moment.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(5);

std::string source_root() {
  return BRISOLET_SOURCE_ROOT;
}

std::string errno_text(int err) {
  return std::strerror(err);
}

// Reads the first line of the child's stdout, waiting at most kStartTimeout.
std::expected<std::string, std::string> read_start_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (true) {
    // The time left is worked out anew each round, so neither interrupted calls nor a line that
    // arrives in pieces can stretch the total wait. Less than a millisecond left rounds down to 0
    // and counts as too late.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected("the stand-in printed no start line in time");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("poll: {}", errno_text(errno)));
    }
    // A poll that ran out of time goes back to the check at the top, which reports the timeout.
    if (ready == 0) continue;
    char c = 0;
    // One byte at a time, so nothing after the newline is taken out of the pipe. A child that has
    // ended also wakes poll, and read then returns 0.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("read: {}", errno_text(errno)));
    }
    if (n == 0) return std::unexpected(fmt::format("the stand-in ended before its start line (got \"{}\")", line));
    if (c == '\n') return line;
    line.push_back(c);
    if (line.size() > 4096) return std::unexpected("the stand-in's start line is too long");
  }
}

// libcurl's write callback: called once per piece of the reply, so it appends. Returning any other
// number than the bytes given would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Global set-up of libcurl must happen once, before the first easy handle; call_once keeps that
// true when several threads make control calls.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string default_ca_dir() {
  const std::string compiled = settings::kTestCaFile;
  if (!compiled.empty()) {
    // The folder part of the file's path: "/x/ca/root.pem" gives "/x/ca", and a bare "root.pem"
    // gives ".".
    const auto slash = compiled.rfind('/');
    return slash == std::string::npos ? std::string(".") : compiled.substr(0, slash);
  }
  if (const char* build = std::getenv("BRISOLET_BUILD_ROOT"); build != nullptr && *build != '\0') {
    return std::string(build) + "/test-ca";
  }
  return source_root() + "/tests/standins/ca";
}

std::expected<Standin, std::string> Standin::start(std::string_view script, const StandinOptions& options) {
  Standin standin;
  standin.ca_dir_ = options.ca_dir.empty() ? default_ca_dir() : options.ca_dir;

  std::vector<std::string> args{"node"};
  args.emplace_back(script.find('/') == std::string_view::npos ? source_root() + "/tests/standins/" + std::string(script)
                                                               : std::string(script));
  args.insert(args.end(), {"--parent-pid", std::to_string(::getpid())});
  if (options.https) {
    args.insert(args.end(), {"--ca", standin.ca_dir_});
  } else {
    args.emplace_back("--no-https");
  }
  args.insert(args.end(), options.args.begin(), options.args.end());
  // argv points into the strings of args, so args must not grow or change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of programs started by the test process. The child
  // still gets its stdout, because the dup2 below makes a descriptor 1 without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", errno_text(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number instead of setting errno. The parent's write end is
  // closed by now in either case; if it stayed open, a child that died early would never show up
  // as end of file in read_start_line().
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(fmt::format("cannot start node: {}", errno_text(spawned)));
  }
  standin.pid_ = pid;
  // From here standin owns the child and the pipe, so the error returns below end the child and
  // close the pipe through the destructor.
  standin.stdout_fd_ = pipe_fds[0];

  auto line = read_start_line(standin.stdout_fd_);
  if (!line) return std::unexpected(line.error());
  // With exceptions off, bad JSON gives a discarded value, which is_object() rejects. The
  // contains() checks matter because ports is const, and [] on a const object must not be used
  // with a missing key.
  const auto ports = nlohmann::json::parse(*line, nullptr, false);
  if (!ports.is_object() || !ports.contains("http") || !ports["http"].is_number_integer()) {
    return std::unexpected(fmt::format("unexpected start line: {}", *line));
  }
  // A port that the start line lacks, or gives as something other than an integer, becomes 0. Only
  // "http" is required.
  const auto port = [&](const char* key) { return ports.contains(key) && ports[key].is_number_integer() ? ports[key].get<int>() : 0; };
  standin.http_port_ = port("http");
  standin.https_port_ = port("https");
  standin.self_signed_port_ = port("httpsSelfSigned");
  standin.wrong_name_port_ = port("httpsWrongName");
  return standin;
}

// Leaves -1 in the source for the pid and the descriptor, so its destructor neither ends the child
// nor closes the pipe that now belong to this object.
Standin::Standin(Standin&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      http_port_(other.http_port_),
      https_port_(other.https_port_),
      self_signed_port_(other.self_signed_port_),
      wrong_name_port_(other.wrong_name_port_),
      ca_dir_(std::move(other.ca_dir_)) {}

// The child held so far is stopped first, as its pid would otherwise be lost. Without the
// self-check, assigning an object to itself would end the child it is meant to keep.
Standin& Standin::operator=(Standin&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    http_port_ = other.http_port_;
    https_port_ = other.https_port_;
    self_signed_port_ = other.self_signed_port_;
    wrong_name_port_ = other.wrong_name_port_;
    ca_dir_ = std::move(other.ca_dir_);
  }
  return *this;
}

Standin::~Standin() { stop(); }

// Can be called again without effect, since the pid and the descriptor go back to -1. The pid_ > 0
// guard is vital: kill() with -1 signals every process the caller may signal.
void Standin::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    bool reaped = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      // Errors other than EINTR, such as ECHILD when the child was already waited for, also end
      // the wait: there is nothing left to reap, and the pid must not be signalled again.
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait may block; it also clears the zombie
      // entry.
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

std::string Standin::base_url_http() const { return fmt::format("http://127.0.0.1:{}", http_port_); }
std::string Standin::base_url_https() const { return fmt::format("https://127.0.0.1:{}", https_port_); }
std::string Standin::base_url_https_self_signed() const { return fmt::format("https://127.0.0.1:{}", self_signed_port_); }
std::string Standin::base_url_https_wrong_name() const { return fmt::format("https://127.0.0.1:{}", wrong_name_port_); }
std::string Standin::ca_file() const { return ca_dir_ + "/ca.pem"; }

std::expected<nlohmann::json, std::string> Standin::control(const std::string& method, const std::string& path,
                                                            const std::string& body) const {
  curl_ready();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("curl_easy_init failed");
  const std::string url = base_url_http() + path;
  std::string reply;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps proxy settings from the environment from diverting calls to the loopback address.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    // The explicit size lets a body with NUL bytes go out whole. curl does not copy the body,
    // which is fine as it outlives the perform call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return std::unexpected(fmt::format("{} {}: {}", method, path, curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  auto json = nlohmann::json::parse(reply, nullptr, false);
  // Checked before the status, so an error page that is not JSON is reported with its text and its
  // HTTP status.
  if (json.is_discarded()) return std::unexpected(fmt::format("{} {}: HTTP {}, not JSON: {}", method, path, status, reply));
  if (status < 200 || status > 299) return std::unexpected(fmt::format("{} {}: HTTP {}: {}", method, path, status, reply));
  return json;
}

std::expected<nlohmann::json, std::string> Standin::scenario(const std::string& json) const {
  return control("POST", "/_control/scenario", json);
}

std::expected<nlohmann::json, std::string> Standin::log(const std::string& path) const {
  if (path.empty()) return control("GET", "/_control/log");
  curl_ready();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  // Escaping keeps characters such as "&" or "?" in the path from changing the query: "/a?b"
  // becomes "%2Fa%3Fb". The result belongs to curl, hence the copy before curl_free.
  char* escaped = curl ? curl_easy_escape(curl.get(), path.c_str(), static_cast<int>(path.size())) : nullptr;
  if (escaped == nullptr) return std::unexpected("cannot escape the log path");
  std::string query = escaped;
  curl_free(escaped);
  return control("GET", "/_control/log?path=" + query);
}

std::expected<void, std::string> Standin::reset() const {
  auto reply = control("POST", "/_control/reset");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace support
