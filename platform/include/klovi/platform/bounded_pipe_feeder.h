// platform::BoundedPipeFeeder: writes one payload to a child's standard
// input on a thread of its own, then closes the write end so the child
// reads end of file.
//
// A write to a pipe whose reader has gone never raises SIGPIPE in this
// process: the feeder's thread keeps SIGPIPE blocked and takes back the one
// such a write left pending. Errors are never reported: the feeder ends,
// and the owner learns it from written() falling short.
//
// Threading: start() returns at once; the accessors may be called from any
// thread. Destroying the feeder requests a stop and waits for its thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "klovi/platform/exit_latch.h"
#include "klovi/platform/pipe.h"

namespace klovi::platform {

class BoundedPipeFeeder {
 public:
  static constexpr std::size_t kChunkSize = 8192;

  // Switches `handle` to non-blocking mode and starts writing `payload`.
  // When the descriptor cannot be protected, nothing is written and the
  // pipe end is closed at once (the child sees an empty input).
  static std::unique_ptr<BoundedPipeFeeder> start(PipeEnd handle, std::string payload);

  ~BoundedPipeFeeder();
  BoundedPipeFeeder(const BoundedPipeFeeder&) = delete;
  BoundedPipeFeeder& operator=(const BoundedPipeFeeder&) = delete;

  // Ends writing within about 50 ms.
  void requestStop();

  ExitLatch& finished() { return finished_; }
  // Bytes of the payload written so far.
  std::size_t written();
  // Times the pipe end was closed: 0 while running, then 1.
  int closeCalls();
  // Setting up the descriptor failed; nothing was written.
  bool protectionsFailed();

 private:
  BoundedPipeFeeder(PipeEnd handle, std::string payload);
  void run(std::stop_token stop);
  void closeOnce();

  PipeEnd handle_;
  const std::string payload_;
  std::mutex mu_;
  std::size_t written_ = 0;
  int closeCalls_ = 0;
  bool protectionsFailed_ = false;
  ExitLatch finished_;
  std::jthread worker_;
};

}  // namespace klovi::platform
