// DirectoryEvents: wakes a waiting thread when an entry is created in or
// moved into one of a few folders (platform::FileWatch), when a time-out
// passes, or when another thread cancels the wait. Without watches it still
// times out and cancels, so callers fall back to plain polling.
//
// Threading: wait() from one thread; cancel() from any thread, any time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "klovi/platform/file_watch.h"
#include "klovi/platform/watch_wait.h"

namespace klovi::engine::internal {

class DirectoryEvents {
 public:
  enum class Wake { kChanged, kTimedOut, kCancelled };

  // Watches the folders that can be watched; folders that cannot are
  // skipped silently.
  explicit DirectoryEvents(const std::vector<std::string>& folders);
  ~DirectoryEvents();
  DirectoryEvents(const DirectoryEvents&) = delete;
  DirectoryEvents& operator=(const DirectoryEvents&) = delete;

  // Blocks until a change, `seconds` (at least 0), or cancel(). Once
  // cancelled, every later wait answers kCancelled at once.
  Wake wait(double seconds);

  void cancel();

  bool cancelled() const;

 private:
  std::vector<std::unique_ptr<platform::FileWatch>> watches_;
  std::vector<platform::FileWatch*> watching_;
  platform::WatchWait wait_;
};

}  // namespace klovi::engine::internal
