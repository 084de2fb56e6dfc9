#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace support {
namespace {

struct Listener {
  int fd = -1;
  sockaddr_in address{};  // 127.0.0.1 and the port the system picked
  int port = 0;
};

// A TCP socket listening on 127.0.0.1 with the given accept backlog.
Listener listen_on_loopback(int backlog) {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  l.address.sin_family = AF_INET;
  l.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l.fd, reinterpret_cast<sockaddr*>(&l.address), sizeof l.address);
  ::listen(l.fd, backlog);
  // The bind asked for port 0, so the chosen port is read back here, in network byte order until
  // ntohs.
  socklen_t length = sizeof l.address;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&l.address), &length);
  l.port = ntohs(l.address.sin_port);
  return l;
}

}  // namespace

OneReplyServer::OneReplyServer(std::size_t size, std::optional<std::uint64_t> announced) {
  const auto listener = listen_on_loopback(1);
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this, size, announced] {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char request[4096];
    (void)::recv(connection, request, sizeof request, 0);
    std::string head = "HTTP/1.1 200 OK\r\n";
    // The announced length is independent of size, so the body can be shorter or longer than
    // promised.
    if (announced) head += "Content-Length: " + std::to_string(*announced) + "\r\n";
    head += "Connection: close\r\n\r\n";
    (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string block(64 * 1024, 'a');
    // For a size of 100000, full sends carry 65536 bytes and then 34464. Counting what send
    // accepted lets a short write simply continue.
    for (std::size_t sent = 0; sent < size;) {
      const std::size_t n = std::min(block.size(), size - sent);
      const ssize_t w = ::send(connection, block.data(), n, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += static_cast<std::size_t>(w);
    }
    ::close(connection);
  });
}

OneReplyServer::~OneReplyServer() {
  // The accept in the thread has no time limit, so a test must have made its connection before
  // this runs.
  thread_.join();
  ::close(listener_);
}

std::string OneReplyServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

FullBacklog::FullBacklog() {
  const auto listener = listen_on_loopback(0);
  listener_ = listener.fd;
  port_ = listener.port;
  for (int i = 0; i < 4; ++i) {
    // On Linux a backlog of 0 still lets one connection complete, so several are started to fill
    // the queue. They are non-blocking because the later ones would otherwise hang the
    // constructor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address);
    fillers_.push_back(fd);
  }
  ::usleep(200 * 1000);
}

FullBacklog::~FullBacklog() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::string FullBacklog::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

ProxyListener::ProxyListener() {
  const auto listener = listen_on_loopback(4);
  listener_ = listener.fd;
  port_ = listener.port;
  // The pipe must exist before the thread starts, since serve() polls its read end from the first
  // round.
  if (::pipe(stop_) != 0) std::abort();
  thread_ = std::thread([this] { serve(); });
}

ProxyListener::~ProxyListener() {
  (void)!::write(stop_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::vector<std::string> ProxyListener::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ProxyListener::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    // The stop byte is never read and so stays visible: serve_one can break off on it, and this
    // check then still ends the thread.
    if (fds[1].revents != 0) return;
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    serve_one(connection);
    ::close(connection);
  }
}

void ProxyListener::serve_one(int connection) {
  // The head of the request, or the first bytes of anything else.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) break;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
    // A SOCKS greeting has no blank line to wait for, so reading on would only run into the 5 s
    // limit.
    if (head[0] == 4 || head[0] == 5) break;  // SOCKS 4 or 5
  }
  if (head.empty()) return;
  const bool socks = head[0] == 4 || head[0] == 5;
  // Without a line end, find gives npos and the whole head is noted.
  const std::string first = socks ? std::string("SOCKS") : head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(first);
  }
  if (socks) return;
  if (!first.starts_with("CONNECT 127.0.0.1:")) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\nfrom the proxy";
    (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    return;
  }
  const std::string_view rest = std::string_view(first).substr(std::string_view("CONNECT 127.0.0.1:").size());
  int target_port = 0;
  // Parsing stops at the first non-digit, so "8443 HTTP/1.1" gives 8443.
  std::from_chars(rest.data(), rest.data() + rest.size(), target_port);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(target_port));
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    ::close(upstream);
    return;
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)::send(connection, established.data(), established.size(), MSG_NOSIGNAL);
  // Carries bytes both ways until either side closes.
  for (;;) {
    pollfd fds[3] = {{connection, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 3, 10000) <= 0 || fds[2].revents != 0) break;
    bool ended = false;
    for (int side = 0; side < 2; ++side) {
      if (fds[side].revents == 0) continue;
      const ssize_t got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
      // Index 1 - side is the opposite socket: bytes read from the client (0) go to the upstream
      // (1) and the reverse. A short send ends the tunnel too, as the rest of the buffer is not
      // kept.
      if (got <= 0 || ::send(fds[1 - side].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) ended = true;
    }
    if (ended) break;
  }
  ::close(upstream);
}

}  // namespace support
