#pragma once
// Plain loopback sockets for tests that play a misbehaving peer themselves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace support {

struct LoopbackListener {
  int fd = -1;              // the listening socket; the caller closes it
  sockaddr_in address{};    // 127.0.0.1 and the port the system picked
  int port = 0;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks, with the given accept backlog.
inline LoopbackListener listen_on_loopback(int backlog) {
  LoopbackListener l;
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

}  // namespace support
