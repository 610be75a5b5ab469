/*
 * Blocks the caller in poll() until a watched file changes, wake() is called or the time runs out.
 * The eventfd takes slot 0 of the poll set and the watches follow, so slot i belongs to watches[i
 * - 1]. Nothing here reads the eventfd back, so after one wake() woken() stays true and later
 * waits return at once.
 */
#include "klovi/platform/watch_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

namespace klovi::platform {

WatchWait::WatchWait() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WatchWait::~WatchWait() {
  if (wake_ >= 0) ::close(wake_);
}

void WatchWait::wake() {
  if (wake_ < 0) return;
  std::uint64_t one = 1;
  // A full counter still leaves the descriptor readable: nothing is lost.
  (void)!::write(wake_, &one, sizeof one);
}

bool WatchWait::woken() const {
  if (wake_ < 0) return false;
  pollfd fd{wake_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

WatchWait::Wake WatchWait::wait(const std::vector<FileWatch*>& watches,
                                std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  std::vector<pollfd> fds;
  fds.push_back({wake_, POLLIN, 0});
  for (FileWatch* watch : watches) fds.push_back({watch->descriptor(), POLLIN, 0});
  for (;;) {
    for (pollfd& fd : fds) fd.revents = 0;
    auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    // Rounded up, since 0.3 ms cut to 0 would spin until the deadline; the cap keeps the value
    // within int, and a longer wait goes round again.
    int ms = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 2.0e9));
    int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wake::timedOut;
    }
    if ((fds[0].revents & POLLIN) != 0) return Wake::woken;
    bool changed = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // Every watch that is ready is drained: one look covers them all.
      auto events = watches[i - 1]->readEvents();
      // A failed read counts as a change too; after a read without events the loop waits out the
      // time left.
      if (!events || events->any()) changed = true;
    }
    if (changed) return Wake::changed;
    if (Clock::now() >= deadline) return Wake::timedOut;
  }
}

}  // namespace klovi::platform
