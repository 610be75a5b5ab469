// HeldReadServer: a TCP server on 127.0.0.1 that accepts one connection and
// reads nothing from it until released, then reads it to its end and counts
// what came. A request body larger than the socket buffers then stays
// half-sent until release(): the peer for tests of a send cancelled while
// its body is still going out, which ask whether what the sender reported
// as handed over matches what arrived.
//
// Threading: the connection is served on a thread of the server's own;
// every member may be called from any thread. The destructor stops the
// server (at once, whatever it waits for) and joins its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace klovi::testing {

class HeldReadServer {
 public:
  // What arrived on the connection once the peer closed it.
  struct Received {
    std::string head;             // the request line and header fields, up to the blank line
    std::uint64_t bodyBytes = 0;  // every byte after the blank line
  };

  // Starts listening at once.
  HeldReadServer();
  ~HeldReadServer();
  HeldReadServer(const HeldReadServer&) = delete;
  HeldReadServer& operator=(const HeldReadServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const;

  // Blocks until the first bytes of the connection are waiting to be read.
  void waitForBytes();
  // Lets the server read: it reads until the peer closes the connection.
  void release();
  // Blocks until the peer closed the connection after release().
  Received waitForClose();

 private:
  void serve();
  // Waits until `fd` is readable; false when the server is stopping.
  bool waitReadable(int fd);

  int listener_ = -1;
  int port_ = 0;
  int releaseFd_ = -1;  // an eventfd that turns readable on release()
  int stopFd_ = -1;     // an eventfd that turns readable when the server stops
  std::mutex mutex_;
  std::condition_variable changed_;
  bool bytesArrived_ = false;  // guarded by mutex_
  bool closed_ = false;        // guarded by mutex_
  Received received_;          // guarded by mutex_; complete once closed_
  std::thread thread_;
};

}  // namespace klovi::testing
