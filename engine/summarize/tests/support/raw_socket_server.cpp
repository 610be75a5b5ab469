/*
 * Answers every loopback TCP connection with the same stored bytes, without parsing what the
 * client sent. A background thread serves one peer at a time: it reads at most once, writes the
 * answer and closes. The socket is already listening when the thread starts, so clients can
 * connect as soon as the constructor returns.
 */
#include "support/raw_socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace klovi::summarize::testing {
namespace {

int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RawSocketServer::RawSocketServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = listenOnLoopback(&port_);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stopping_ even when no client connects.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      char buffer[4096];
      pollfd reading{peer, POLLIN, 0};
      // A silent client is waited for at most 2 seconds and then answered anyway.
      if (::poll(&reading, 1, 2000) > 0) (void)::read(peer, buffer, sizeof buffer);
      (void)::write(peer, answer_.data(), answer_.size());
      ::shutdown(peer, SHUT_RDWR);
      ::close(peer);
    }
  });
}

RawSocketServer::~RawSocketServer() {
  stopping_ = true;
  // Joining comes before the close, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(listener_);
}

// Binds a port and releases it again, so the number returned has no listener left from here.
int RawSocketServer::closedPort() {
  int port = 0;
  const int fd = listenOnLoopback(&port);
  ::close(fd);
  return port;
}

}  // namespace klovi::summarize::testing
