// RawHttpServer: a TCP server on 127.0.0.1 that reads HTTP requests
// byte-exact and answers each from a script with raw bytes, for the peers a
// server library will not play: one that does not speak HTTP, one that
// closes in the middle of an exchange, one that trickles its answer, one
// that drops a kept-alive connection. Also gives a port on which nothing
// listens.
//
// Connections are served one after the other, in the order they arrive,
// on one thread of the server's own. A request is its head up to the blank
// line and a body of its Content-Length.
//
// Threading: the script runs on the server's thread; requests() may be
// called from any thread. The destructor stops the server (a trickle or a
// wait for a request ends at once) and joins its thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klovi::testing {

class RawHttpServer {
 public:
  struct Request {
    int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
    std::string method;
    std::string target;
    std::string head;  // the request line and the header fields, as received
    std::string body;
  };

  // What the server does after reading a request.
  struct Reply {
    std::string bytes;     // written at once
    bool close = false;    // then closes the connection
    bool trickle = false;  // then writes one byte every few milliseconds
                           // until the client goes away
  };

  using Script = std::function<Reply(const Request& request)>;

  // Starts listening at once and answers every request by `script`.
  explicit RawHttpServer(Script script);
  // Answers every request with `answer` and closes the connection.
  explicit RawHttpServer(std::string answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;

  // Every request read so far, in arrival order.
  std::vector<Request> requests() const;

  // A loopback port that was free a moment ago and has no listener.
  static int closedPort();

 private:
  void serve();
  void serveConnection(int peer, int connection);
  // Writes one byte a tick until the peer closes or the server stops.
  void trickle(int peer);
  // Waits until `fd` is readable; false when the server is stopping.
  bool waitReadable(int fd);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  int stopFd_ = -1;  // an eventfd that turns readable when the server stops
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace klovi::testing
