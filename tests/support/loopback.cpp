#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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
    if (announced) head += "Content-Length: " + std::to_string(*announced) + "\r\n";
    head += "Connection: close\r\n\r\n";
    (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string block(64 * 1024, 'a');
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
  thread_.join();
  ::close(listener_);
}

std::string OneReplyServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

FullBacklog::FullBacklog() {
  const auto listener = listen_on_loopback(0);
  listener_ = listener.fd;
  port_ = listener.port;
  for (int i = 0; i < 4; ++i) {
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

}  // namespace support
