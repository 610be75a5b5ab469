// LoopbackServer: a real HTTP server on 127.0.0.1 (cpp-httplib) for tests
// that play a provider's endpoint, with a record of every request it got
// and a gate that handlers can block on to play a stalled server.
//
// Install handlers through server() before start(). The destructor opens the
// gate first, so stalled handlers finish, then stops the server and joins
// its thread: a test never hangs on its own server.
//
// Threading: handlers run on the server's threads; requests(), gate() and
// the accessors may be called from any thread.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace klovi::testing {

// A one-way latch: wait() blocks until open() has been called.
class Gate {
 public:
  void open();
  void wait();
  // Waits until open() or until `seconds` passed; true when opened.
  bool waitFor(double seconds);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;                           // without the query
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> params;  // query parameters
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  // The first value of a header field (case-insensitive name), "" if none.
  std::string header(std::string_view name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  // Connections made after start() returns are accepted.
  void start();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Every request received so far, in arrival order (recorded before its
  // handler runs; the body is filled in once the handler has finished,
  // before the response is sent).
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;

  // The gate stalled handlers wait on; opened by the destructor at the latest.
  Gate& gate() { return gate_; }

  // Ready-made handlers.
  // Answers `status` with `body` of type `contentType`.
  static httplib::Server::Handler reply(int status, std::string body,
                                        std::string contentType = "application/json");
  // Waits on the gate, then answers 200 with an empty JSON object.
  httplib::Server::Handler stall();
  // Announces `length` bytes, sends `sent` of them ("x"), then drops the
  // connection.
  static httplib::Server::Handler cutShort(std::size_t length, std::size_t sent);
  // Sends a 200 body of `length` bytes of "a" (streamed in 64 KiB pieces).
  static httplib::Server::Handler bulk(std::size_t length);
  // Sends the head and `sent` bytes of a chunked body, then waits on the
  // gate before finishing: a server that stalls mid-body.
  httplib::Server::Handler stallMidBody(std::size_t sent);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  Gate gate_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::map<const httplib::Request*, std::size_t> pendingBodies_;
};

}  // namespace klovi::testing
