// platform::SessionBusWatch: what a program of the desktop session hears
// and asks on the session bus from its own event loop: the announcements
// other programs send as signals without arguments (SessionSignals), and
// whether the desktop's panel shows status items (a StatusNotifierWatcher
// that says a host is registered).
//
// The watch has a connection of its own. Its descriptor goes into the
// caller's event loop (a QSocketNotifier on fd()); the loop calls
// dispatch() when it is readable, and handlers run from there.
//
// Threading: one thread: the object and its handlers (the application's
// main thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "klovi/platform/session_signals.h"

namespace klovi::platform {

class SessionBusWatch {
 public:
  // Connects to the bus at `busAddress` (as in DBUS_SESSION_BUS_ADDRESS).
  // Never fails: with an empty address or no bus there the watch is not
  // connected(), hears nothing and finds no host. Blocks for the
  // connection's handshake.
  static std::unique_ptr<SessionBusWatch> open(const std::string& busAddress);

  SessionBusWatch(const SessionBusWatch&) = delete;
  SessionBusWatch& operator=(const SessionBusWatch&) = delete;
  ~SessionBusWatch();

  bool connected() const;
  // The connection's descriptor, to watch for reading; -1 when not
  // connected.
  int fd() const;

  // From now on calls `heard` (from dispatch()) each time any program of
  // the bus sends `signal`. False when not connected or the bus refused the
  // match (a malformed name). Blocks for one round trip to the bus.
  bool listen(const BusSignal& signal, std::function<void()> heard);

  // Whether a StatusNotifierWatcher owns its name on the bus now and says
  // that a host (a panel showing status items) is registered. Never starts
  // a watcher that the bus could activate. False when not connected, when
  // no watcher runs, or when it gives no answer within `timeout`. Blocks
  // for the bus's answer and at most `timeout` for the watcher's. Signals
  // that arrive meanwhile wait for the next dispatch(), which the caller
  // makes soon after: the descriptor may not show them.
  bool statusNotifierHostRegistered(std::chrono::milliseconds timeout);

  // Reads every message waiting and calls the handlers of the signals
  // among them. Never blocks. False once the connection is broken; the
  // watch is then not connected().
  bool dispatch();

 private:
  struct Impl;
  explicit SessionBusWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace klovi::platform
