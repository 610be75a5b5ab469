// app::ProgressCoalescer: the hand-over of progress lines from an engine's
// reading thread to the main thread when lines come faster than the main
// thread shows them. It keeps only the newest line not yet taken and tells
// the offering thread when a hand-over must be scheduled, so at most one is
// pending at a time and every line in between is dropped.
//
// Threading: offer() on any thread (it never waits for the main thread,
// only for the short lock), take() on the thread the hand-over runs on.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace klovi::app {

class ProgressCoalescer {
 public:
  // Keeps `line` as the newest. True when no hand-over was pending: the
  // caller then schedules one, which calls take().
  bool offer(std::string line) {
    std::lock_guard lock(mu_);
    latest_ = std::move(line);
    if (hopPending_) return false;
    hopPending_ = true;
    return true;
  }

  // The newest line since the last take (none when there is none); the next
  // offer schedules a new hand-over.
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    hopPending_ = false;
    std::optional<std::string> line = std::move(latest_);
    latest_.reset();
    return line;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> latest_;
  bool hopPending_ = false;
};

}  // namespace klovi::app
