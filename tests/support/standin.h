#pragma once
// Runs one of the loopback stand-ins of tests/standins (node <script>) as a child process for the
// length of a test or test suite, and talks to its control API.
//
//   auto store = support::Standin::start("store.js");
//   ASSERT_TRUE(store) << store.error();
//   store->scenario(R"({"path":"/api/signature/sign","status":503,"body":""})");
//   ... run the code under test against store->base_url_https() ...
//   auto log = store->log("/api/signature/sign");
//
// The child listens on 127.0.0.1 only, on ports it picks itself, and ends when the Standin is
// destroyed (or, should the test process die, within a second of it).

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace support {

// What the store stand-in accepts and lists from the start (tests/standins/README.md has the rest).
inline constexpr const char* kStandinAccessToken = "standin-access-token";    // every scope
inline constexpr const char* kStandinRefreshToken = "standin-refresh-token";
// The certificate that is fit to sign.
inline constexpr const char* kStandinCertificateId = "cert-demo";
inline constexpr unsigned kStandinCertificateVersion = 3;
inline constexpr const char* kStandinAppId = "com.example.demo";
inline constexpr const char* kStandinAppName = "Demo App";
inline constexpr const char* kStandinMainExe = "DemoApp.exe";

struct StandinOptions {
  // Further command-line options of the script, e.g. {"--client-id", "brisolet-test"}.
  std::vector<std::string> args;
  // Folder of the test CA; empty means default_ca_dir().
  std::string ca_dir;
  // Serve HTTPS as well (makes the test CA on first use).
  bool https = true;
};

// The folder of the test CA that test builds trust: the folder of settings::kTestCaFile when that
// is set, else $BRISOLET_BUILD_ROOT/test-ca, else tests/standins/ca in the source tree.
std::string default_ca_dir();

class Standin {
 public:
  // Starts `node tests/standins/<script>` (a script path with a "/" is used as given) and waits
  // for its start line. Fails with a description when node cannot start or prints no ports.
  static std::expected<Standin, std::string> start(std::string_view script, const StandinOptions& options = {});

  Standin(Standin&& other) noexcept;
  Standin& operator=(Standin&& other) noexcept;
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;
  // Stops the child: SIGTERM, then SIGKILL if it has not ended after a few seconds.
  ~Standin();

  // "http://127.0.0.1:PORT" and "https://127.0.0.1:PORT" (leaf issued by the test CA for
  // 127.0.0.1). No trailing "/".
  std::string base_url_http() const;
  std::string base_url_https() const;
  // HTTPS origins for TLS failure tests: a self-signed leaf, and a CA-issued leaf for another name.
  std::string base_url_https_self_signed() const;
  std::string base_url_https_wrong_name() const;
  // PEM file of the test CA.
  std::string ca_file() const;
  int http_port() const { return http_port_; }

  // POST /_control/scenario with a JSON object (or list of objects): steers the next matching
  // request(s). Answers the stand-in's reply ({"ok":true,"ids":[...]}).
  std::expected<nlohmann::json, std::string> scenario(const std::string& json) const;
  // GET /_control/log: the requests seen since the last reset (all, or those to one path).
  std::expected<nlohmann::json, std::string> log(const std::string& path = {}) const;
  // POST /_control/reset: clears the steering and the log and restores the start state.
  std::expected<void, std::string> reset() const;
  // Any control call, e.g. control("POST", "/_control/config", R"({"user":{...}})").
  std::expected<nlohmann::json, std::string> control(const std::string& method, const std::string& path,
                                                     const std::string& body = {}) const;

  // Names some callers know the same calls by.
  std::string http_base() const { return base_url_http(); }
  std::string https_base() const { return base_url_https(); }
  std::expected<nlohmann::json, std::string> steer(const std::string& json) const { return scenario(json); }

 private:
  Standin() = default;
  void stop() noexcept;

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  int self_signed_port_ = 0;
  int wrong_name_port_ = 0;
  std::string ca_dir_;
};

}  // namespace support
