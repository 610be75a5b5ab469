/*
 * Accepts one loopback connection and leaves its bytes unread until told to go on, then counts
 * what arrives up to the close. The constructor starts a thread on serve(); waitForBytes() blocks
 * until the connection has something to read, release() lets the reading begin, and waitForClose()
 * returns the head and the body's byte count. Two eventfds carry release and stop into the
 * thread's poll, while the mutex and condition variable carry its results out.
 */
#include "klovi/testing/held_read_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace klovi::testing {
namespace {

void raise(int eventFd) {
  const std::uint64_t one = 1;
  (void)::write(eventFd, &one, sizeof one);
}

}  // namespace

HeldReadServer::HeldReadServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(address.sin_port);
  releaseFd_ = ::eventfd(0, EFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (releaseFd_ < 0 || stopFd_ < 0) throw std::runtime_error("eventfd");
  thread_ = std::thread([this] { serve(); });
}

HeldReadServer::~HeldReadServer() {
  raise(stopFd_);
  thread_.join();
  ::close(listener_);
  ::close(releaseFd_);
  ::close(stopFd_);
}

std::string HeldReadServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HeldReadServer::waitForBytes() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return bytesArrived_; });
}

void HeldReadServer::release() { raise(releaseFd_); }

HeldReadServer::Received HeldReadServer::waitForClose() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_; });
  return received_;
}

// Neither eventfd is read, so one raise keeps it readable for good. The stop descriptor is checked
// first and wins when both are ready.
bool HeldReadServer::waitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void HeldReadServer::serve() {
  if (!waitReadable(listener_)) return;
  const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  if (waitReadable(peer)) {
    {
      std::lock_guard lock(mutex_);
      bytesArrived_ = true;
    }
    changed_.notify_all();
  }
  std::string head;
  bool inBody = false;
  std::uint64_t bodyBytes = 0;
  char buffer[65536];
  if (waitReadable(releaseFd_)) {
    while (waitReadable(peer)) {
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;  // closed, or reset
      std::string_view piece(buffer, static_cast<std::size_t>(n));
      if (!inBody) {
        const std::size_t before = head.size();
        head.append(piece);
        const std::size_t blank = head.find("\r\n\r\n");
        if (blank == std::string::npos) continue;
        inBody = true;
        // The blank line may straddle two reads: with 10 bytes held before and the match at 8, the
        // head's end is at 12, so 2 bytes of this piece are dropped and the rest is body.
        piece.remove_prefix(blank + 4 - before);
        head.resize(blank + 2);
      }
      bodyBytes += piece.size();
    }
  }
  ::close(peer);
  {
    std::lock_guard lock(mutex_);
    received_ = Received{std::move(head), bodyBytes};
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace klovi::testing
