#pragma once
// Loopback peers for tests that need a server misbehaving in ways the stand-ins do not: they
// listen on 127.0.0.1 only, at a port the system picks.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Answers one connection with "200 OK", a Content-Length of `announced` (none when nullopt: the
// body then ends with the connection) and `size` bytes of "a", then closes it. The destructor
// waits for that connection.
class OneReplyServer {
 public:
  OneReplyServer(std::size_t size, std::optional<std::uint64_t> announced);
  ~OneReplyServer();
  OneReplyServer(const OneReplyServer&) = delete;
  OneReplyServer& operator=(const OneReplyServer&) = delete;
  // "http://127.0.0.1:PORT/".
  std::string url() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A listener whose accept queue is full, so that a new connection is never completed.
class FullBacklog {
 public:
  FullBacklog();
  ~FullBacklog();
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  // "http://127.0.0.1:PORT" (no trailing "/").
  std::string url() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Stands for a proxy that the environment names. It notes how each connection begins: the
// request line of a plain-http proxy request ("GET http://127.0.0.1:P/path HTTP/1.1"), of a
// tunnel ("CONNECT 127.0.0.1:P HTTP/1.1"), or "SOCKS" for a SOCKS greeting. A plain request is
// answered 200 with the body "from the proxy"; a tunnel to 127.0.0.1 is carried to that port;
// anything else is closed. One connection at a time; the destructor ends them.
class ProxyListener {
 public:
  ProxyListener();
  ~ProxyListener();
  ProxyListener(const ProxyListener&) = delete;
  ProxyListener& operator=(const ProxyListener&) = delete;
  int port() const { return port_; }
  // How each connection so far began, in order.
  std::vector<std::string> seen() const;

 private:
  void serve();
  void serve_one(int connection);

  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace support
