// platform::SessionSignals: announcements to every program of the desktop
// session, as signals without arguments on the session bus (what other
// desktops call distributed notifications). Nobody answers a signal, and a
// program that is not listening simply misses it.
//
// Threading: one object may be used from one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace klovi::platform {

// Where a signal comes from and what it is called on the bus.
struct BusSignal {
  std::string path;       // object path, e.g. "/com/brenlow/klovi"
  std::string interface;  // e.g. "com.brenlow.klovi"
  std::string member;     // e.g. "HotkeysSuspended"
  bool operator==(const BusSignal&) const = default;
};

class SessionSignals {
 public:
  SessionSignals() = default;
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;
  virtual ~SessionSignals() = default;

  // Sends `signal` and waits until the bus has it, so signals leave in the
  // order they were posted. False when there is no bus or the bus refused
  // it (a malformed name); nothing else can go wrong for a signal.
  virtual bool post(const BusSignal& signal) = 0;
};

// The session bus at `busAddress` (as in DBUS_SESSION_BUS_ADDRESS). Never
// fails: with an empty address or no bus there, every post answers false.
// Connects when made; blocks for the connection's handshake.
std::unique_ptr<SessionSignals> makeSessionSignals(const std::string& busAddress);

}  // namespace klovi::platform
