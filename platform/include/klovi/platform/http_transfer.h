// HttpTransfer: a window onto one HTTP exchange while it runs, shared by
// the thread that sends and any other thread: that thread may ask the send
// to stop, wait until it has stopped, and read how far the request got. A
// request carries one through HttpRequest::transfer; one transfer serves
// one send.
//
// Threading: every member may be called from any thread at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace klovi::platform {

class HttpTransfer {
 public:
  // Asks the send to stop, without waiting. A send that has not begun never
  // begins; one that waits on the network is woken and ends at once with
  // cancelled, though bytes the network took in the meantime stay counted;
  // one that has ended is not affected.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // Waits at most `limit` for the send to settle: it has ended, or it was
  // cancelled before it began. Answers whether it settled. Once it has,
  // no further byte of the request goes out, so requestIssued() and
  // bodyBytesSent() are final.
  [[nodiscard]] bool waitSettled(std::chrono::nanoseconds limit);

  // True once the request line and header fields were about to go out on a
  // connection: from then on the server may have seen the request.
  bool requestIssued() const { return requestIssued_.load(); }
  // Request body bytes handed to the network so far.
  std::uint64_t bodyBytesSent() const { return bodyBytesSent_.load(); }
  // True once the first byte of an answer arrived.
  bool answerStarted() const { return answerStarted_.load(); }

  // For HttpClient implementations only.
  //
  // Marks the send as begun, unless it was cancelled: it must then not
  // start, and false is the answer. Until noteEnded(), cancel() calls
  // `wake` (under a lock of the transfer's, so it must not call back into
  // the transfer) to end the send's wait on the network.
  [[nodiscard]] bool noteBegun(std::function<void()> wake);
  // Marks the send as ended: the sending thread hands no more bytes to the
  // network. Call it after the final noteBodyBytesSent().
  void noteEnded();
  void noteIssued() { requestIssued_.store(true); }
  void noteBodyBytesSent(std::uint64_t bytes) { bodyBytesSent_.store(bytes); }
  void noteAnswerStarted() { answerStarted_.store(true); }

 private:
  enum class Stage { waiting, running, ended };

  bool settledLocked() const {
    return stage_ == Stage::ended || (stage_ == Stage::waiting && cancelled_.load());
  }

  std::mutex mutex_;
  std::condition_variable settled_;
  Stage stage_ = Stage::waiting;  // guarded by mutex_
  std::function<void()> wake_;    // guarded by mutex_; set while running
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> requestIssued_{false};
  std::atomic<std::uint64_t> bodyBytesSent_{0};
  std::atomic<bool> answerStarted_{false};
};

}  // namespace klovi::platform
