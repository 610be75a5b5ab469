// voice::WakeNotificationCenter: where the capture controller hears that
// the computer woke from sleep (on Linux, logind's PrepareForSleep(false)).
// One wake is one call of each observer.
//
// Threading: implementations accept calls from any thread and call the
// observers on a thread of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace klovi::voice {

class WakeNotificationCenter {
 public:
  using Token = std::uint64_t;

  virtual ~WakeNotificationCenter() = default;

  // Calls `onWake` once per wake from now on, until removed.
  virtual Token addObserver(std::function<void()> onWake) = 0;
  // Once this returns, the observer of `token` is not running and is not
  // called again. An unknown token does nothing.
  virtual void removeObserver(Token token) = 0;
};

}  // namespace klovi::voice
