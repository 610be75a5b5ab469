// HttpTransfer: a window onto one HTTP exchange while it runs, shared by
// the thread that sends and any other thread: that thread may ask the send
// to stop and may read how far the request got. A request carries one
// through HttpRequest::transfer; one transfer serves one send.
//
// Threading: every member may be called from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace klovi::platform {

class HttpTransfer {
 public:
  // Asks the send to stop. A send that has not ended fails with cancelled
  // within about 50 ms; one that has ended is not affected.
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  // True once the request line and header fields were about to go out on a
  // connection: from then on the server may have seen the request.
  bool requestIssued() const { return requestIssued_.load(); }
  // Request body bytes handed to the network so far.
  std::uint64_t bodyBytesSent() const { return bodyBytesSent_.load(); }
  // True once the first byte of an answer arrived.
  bool answerStarted() const { return answerStarted_.load(); }

  // For HttpClient implementations only.
  void noteIssued() { requestIssued_.store(true); }
  void noteBodyBytesSent(std::uint64_t bytes) { bodyBytesSent_.store(bytes); }
  void noteAnswerStarted() { answerStarted_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> requestIssued_{false};
  std::atomic<std::uint64_t> bodyBytesSent_{0};
  std::atomic<bool> answerStarted_{false};
};

}  // namespace klovi::platform
