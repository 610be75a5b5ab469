// One connection to an X server, the ground of the X11 facilities of this
// folder (pasteboard, key events, front application, secure-input probe,
// hotkeys): each holds one of its own.
//
// A display that cannot be reached (no DISPLAY, a Wayland-only or headless
// session, a refused connection) is "unavailable": open() returns nothing
// and every facility built on it reports itself unavailable. Protocol
// errors never end the process: they are recorded on the connection and
// read back with takeError(). A server that goes away mid-session does not
// end the process either: the connection is marked lost and every later
// call on it fails quietly.
//
// Threads: Xlib is not used from two threads on one connection here; one
// XDisplay belongs to one thread at a time (each facility serialises its
// own connection).
#pragma once

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace klovi::platform::x11 {

class XDisplay {
 public:
  // Connects to `name` (":N"). Empty: unavailable (the caller passes the
  // environment's DISPLAY; nothing here reads the environment). Nothing is
  // returned when the server refuses or cannot be reached. Does not block
  // beyond the connection attempt.
  static std::unique_ptr<XDisplay> open(const std::string& name);

  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  _XDisplay* raw() const { return display_; }

  // Whether the server offers XTEST (synthetic key events): the Linux
  // stand-in for "this application is trusted for Accessibility".
  bool hasXTest() const;

  // Whether the connection broke after it opened (the server ended).
  bool lost() const;

  // Waits until the server has handled every request sent so far, then
  // returns the error code of the first request that failed since the
  // last call (BadAccess, BadWindow, ...), or nothing. Blocks for one
  // round trip.
  std::optional<int> takeError();

  // Forgets the recorded error without a round trip: for a caller whose
  // earlier requests have all been answered or waited for, so none can
  // still fail.
  void discardError();

 private:
  explicit XDisplay(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace klovi::platform::x11
