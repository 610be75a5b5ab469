/*
 * Opens one watch for each folder it can and blocks the calling thread on all of them through a
 * single wait object; the wait takes raw pointers borrowed from the owned watches, so both lists
 * are filled in the constructor and left unchanged.
 */
#include "directory_events.h"

#include <algorithm>
#include <chrono>

namespace klovi::engine::internal {

DirectoryEvents::DirectoryEvents(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    auto watch = platform::FileWatch::open(folder, {.followLinks = true, .directory = true});
    if (watch) watches_.push_back(std::move(*watch));
  }
  for (const auto& watch : watches_) watching_.push_back(watch.get());
}

DirectoryEvents::~DirectoryEvents() = default;

void DirectoryEvents::cancel() { wait_.wake(); }

bool DirectoryEvents::cancelled() const { return wait_.woken(); }

DirectoryEvents::Wake DirectoryEvents::wait(double seconds) {
  // Tested in the negative so that NaN, which fails every comparison, becomes 0 just as a negative
  // number does.
  if (!(seconds >= 0)) seconds = 0;
  // Past a century a wait is as good as endless, and still fits the clock.
  const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, 4.0e9)));
  switch (wait_.wait(watching_, timeout)) {
    case platform::WatchWait::Wake::changed:
      return Wake::kChanged;
    case platform::WatchWait::Wake::woken:
      return Wake::kCancelled;
    case platform::WatchWait::Wake::timedOut:
      break;
  }
  return Wake::kTimedOut;
}

}  // namespace klovi::engine::internal
