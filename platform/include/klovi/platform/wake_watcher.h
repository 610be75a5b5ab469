// platform::WakeWatcher: tells its observers each time the computer wakes
// from sleep. The system one listens on the system bus for logind's
// PrepareForSleep signal (interface org.freedesktop.login1.Manager, path
// /org/freedesktop/login1, one boolean) from the connection that owns
// org.freedesktop.login1 when it arrives: false, the machine woke, calls
// every observer once; true, it is going to sleep, calls nothing. The same
// signal from any other sender tells nothing. Owners
// that keep something ready across a sleep (an armed recorder) re-arm it
// from their observer.
//
// Threading: addObserver and removeObserver may be called from any thread,
// observers included. Observers run on the watcher's own thread, one after
// another, so an observer should only note the wake and hand the work on.
// stop() joins that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"

namespace klovi::platform {

class WakeWatcher {
 public:
  using Observer = std::function<void()>;
  using Token = std::uint64_t;
  // One line of diagnostics, without a line break.
  using Log = std::function<void(std::string_view line)>;

  WakeWatcher() = default;
  WakeWatcher(const WakeWatcher&) = delete;
  WakeWatcher& operator=(const WakeWatcher&) = delete;
  // Destroying a watcher stops it.
  virtual ~WakeWatcher() = default;

  // Calls `observer` on every wake from now on, until its token is
  // removed. Tokens are never reused. An observer added while a wake is
  // being told is first called on the next one. Never blocks on a wake
  // being told.
  virtual Token addObserver(Observer observer) = 0;

  // After this returns, the observer of `token` is not called again: from
  // another thread it waits for a call in progress to end; from inside an
  // observer it takes effect for the rest of the current wake. An unknown
  // or already removed token is ignored.
  // Requires: an observer never waits for a thread that is inside
  // removeObserver (that thread may be waiting for the observer).
  virtual void removeObserver(Token token) = 0;

  // Stops listening and joins the watcher's thread; no observer is called
  // after it returns. Returns at once when idle or already stopped.
  // Requires: not called from an observer.
  virtual void stop() = 0;
};

// The system bus address: DBUS_SYSTEM_BUS_ADDRESS from `env` when set and
// not empty, else "unix:path=/run/dbus/system_bus_socket".
std::string systemBusAddress(Environment& env);

// The logind watcher on the system bus at systemBusAddress(env). Never
// fails: without a bus there (or when the bus refuses the subscription) it
// says so in one line to `log`, on the calling thread, and observes nothing
// until a bus answers at that address; a bus that goes away later is
// reported once, on the watcher's thread. In both cases the watcher tries
// the address again, first after a quarter of a second and then at
// doubling intervals of at most 5 s, and says in one line when it is back
// on a bus (wakes while no bus was there are not told). Connects and
// subscribes when made, so a signal sent after it returns is heard; blocks
// for the bus's handshake, its reply to the subscription and the look-up
// of logind's owner. `log` is kept for the watcher's life and may be called
// from either thread.
std::unique_ptr<WakeWatcher> makeSystemWakeWatcher(Environment& env, WakeWatcher::Log log);

}  // namespace klovi::platform
