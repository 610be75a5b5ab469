// RawSocketServer: a TCP listener on 127.0.0.1 that answers every
// connection with fixed bytes and closes it, for peers that do not speak
// HTTP at all. Also gives a port on which nothing listens.
//
// Threading: one accepting thread; the destructor stops and joins it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace klovi::summarize::testing {

class RawSocketServer {
 public:
  // Starts listening at once; every connection gets `answer` after the
  // peer's first bytes arrive, then is closed.
  explicit RawSocketServer(std::string answer);
  ~RawSocketServer();
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  int port() const { return port_; }

  // A loopback port that was free a moment ago and has no listener.
  static int closedPort();

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace klovi::summarize::testing
