// app::internal::LogTeeState: what happened while one script run's error
// output was copied into transcribe.log: whether a write failed, and
// whether any chunk reached the log whole. The pipe reader sets the flags
// on its thread; the run reads them once the reader has finished. Once
// `didFail` is set it stays set for the run.
//
// Threading: every call takes the lock; any thread.
#pragma once

#include <mutex>

namespace klovi::app::internal {

class LogTeeState {
 public:
  void markFailed() {
    std::lock_guard lock(mu_);
    didFail_ = true;
  }
  void markWritten() {
    std::lock_guard lock(mu_);
    didWrite_ = true;
  }
  bool didFail() {
    std::lock_guard lock(mu_);
    return didFail_;
  }
  bool didWrite() {
    std::lock_guard lock(mu_);
    return didWrite_;
  }

 private:
  std::mutex mu_;
  bool didFail_ = false;
  bool didWrite_ = false;
};

}  // namespace klovi::app::internal
