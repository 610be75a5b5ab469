/*
 * Serves scripted HTTP answers on a loopback port from one background thread and records what
 * clients sent. serve() accepts a connection and serveConnection() reads requests from it, stores
 * each under the mutex, asks the script for a reply and writes the raw bytes. Connections are
 * handled one after another, so a second client waits until the first is done. Blocking waits also
 * watch stopFd_, through which the destructor ends the thread.
 */
#include "klovi/testing/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace klovi::testing {
namespace {

// Pace of a trickling answer: fast enough that a test's limit lapses while
// bytes still flow, slow enough to leave the machine alone.
constexpr int kTrickleTickMs = 5;

// Port 0 makes the kernel pick a free port, which getsockname() then reports. The caller owns the
// returned descriptor.
int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The Content-Length of a request head; 0 when it has none.
std::size_t contentLength(std::string_view head) {
  const std::string lower = lowered(head);
  // The leading line break ties the match to the start of a header line, so the same text inside a
  // value or the request line is not taken for the header.
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text: 2 for the line break, 14 for the name and 1 for the
  // colon.
  std::size_t from = at + 17;
  while (from < lower.size() && lower[from] == ' ') ++from;
  // from_chars leaves this at 0 when no number follows or it does not fit, so such a request is
  // read as having no body.
  std::size_t length = 0;
  std::from_chars(lower.data() + from, lower.data() + lower.size(), length);
  return length;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished client into an error return; a SIGPIPE would by default end
    // the whole test process. send() may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
  listener_ = listenOnLoopback(&port_);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) throw std::runtime_error("eventfd");
  // Started last, because serve() uses the listener and stopFd_ at once.
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::RawHttpServer(std::string answer)
    : RawHttpServer([answer = std::move(answer)](const Request&) {
        return Reply{answer, true};
      }) {}

RawHttpServer::~RawHttpServer() {
  // An eventfd takes 8-byte writes. Nobody reads the value back, so stopFd_ stays readable and
  // each later poll sees the stop as well.
  const std::uint64_t one = 1;
  (void)::write(stopFd_, &one, sizeof one);
  // The descriptors are closed only after the join, since the thread may still be polling them.
  thread_.join();
  ::close(listener_);
  ::close(stopFd_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawHttpServer::Request> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int RawHttpServer::closedPort() {
  int port = 0;
  const int fd = listenOnLoopback(&port);
  ::close(fd);
  return port;
}

bool RawHttpServer::waitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    // Checked before the other descriptor, so a stop wins even when a client has data waiting.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void RawHttpServer::serve() {
  for (int connection = 1;; ++connection) {
    if (!waitReadable(listener_)) return;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    serveConnection(peer, connection);
    ::close(peer);
  }
}

void RawHttpServer::serveConnection(int peer, int connection) {
  // Outlives a single request: bytes read past one request's end are kept as the start of the
  // next.
  std::string pending;
  char buffer[65536];
  for (;;) {
    // One request: its head, then a body of its Content-Length.
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!waitReadable(peer)) return;
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    request.connection = connection;
    // The head keeps the line break of its last line, and the erase below also drops the blank
    // line. For "GET /a HTTP/1.1" without headers, headEnd is 15, the head has 17 characters and
    // the body starts at 19.
    request.head = pending.substr(0, headEnd + 2);
    const std::size_t length = contentLength(request.head);
    pending.erase(0, headEnd + 4);
    while (pending.size() < length) {
      if (!waitReadable(peer)) return;
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    const std::size_t methodEnd = request.head.find(' ');
    const std::size_t targetEnd = request.head.find(' ', methodEnd + 1);
    request.method = request.head.substr(0, methodEnd);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters from index 4: "/a".
    request.target = request.head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    {
      // Recorded before the reply goes out, so a test that has its answer also finds the request
      // in requests(). The lock is released before the script runs, which lets a script call
      // requests() itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Reply reply = script_(request);
    if (!writeAll(peer, reply.bytes)) return;
    if (reply.trickle) trickle(peer);
    if (reply.close || reply.trickle) {
      ::shutdown(peer, SHUT_RDWR);
      return;
    }
  }
}

void RawHttpServer::trickle(int peer) {
  pollfd fds[2] = {{peer, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    // The client's going away (or anything it sends) ends the trickle; the
    // time-out is only the pace of the bytes.
    const int ready = ::poll(fds, 2, kTrickleTickMs);
    if (ready < 0) continue;
    if (ready > 0) return;
    if (!writeAll(peer, "x")) return;
  }
}

}  // namespace klovi::testing
