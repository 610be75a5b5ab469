// voice::ProcessExitWatch: a cancellable watch on one process's exit. It
// holds the action that stops the watch; cancel() runs it at most once over
// the watch's life, so a cancelled watch never reports the exit. Destroying
// a watch does not run the action.
//
// Threading: cancel() may come from any thread; the action runs outside the
// watch's lock, so it may take other locks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace klovi::voice {

class ProcessExitWatch {
 public:
  explicit ProcessExitWatch(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

  // Runs the action the first time; later calls do nothing. Blocks as long
  // as the action does.
  void cancel();

  // A shared watch with no action, for recorders nobody watches.
  static std::shared_ptr<ProcessExitWatch> noop();

 private:
  std::mutex lock_;
  std::function<void()> onCancel_;
};

}  // namespace klovi::voice
