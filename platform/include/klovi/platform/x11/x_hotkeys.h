// platform::x11::XHotkeys: global hotkeys on an X display, as passive key
// grabs on the root window of a connection of its own.
//
// A combination is a key name and modifiers. It is grabbed with CapsLock
// and NumLock in each of their four states, so a lock key left on never
// hides a hotkey. Auto-repeat is detectable on the connection: a key held
// down gives one press and, when it is let go, one release.
//
// Without an X display (none named, a Wayland-only or headless session, a
// server that went away) the object is unavailable: every grab is refused,
// nothing fails and nothing ends the process.
//
// Threading: every object of this type, and its handlers (run from within
// dispatch()), on one thread: the application's main thread. The
// connection is an XDisplay, so its protocol errors and its loss are
// recorded by the same process-wide handlers as every other X11 facility's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::platform::x11 {

enum class HotkeyTransition { pressed, released };

// Modifier bits of a combination (X's Control, Mod1, Shift and Mod4).
enum HotkeyModifier : unsigned {
  kHotkeyControl = 1u << 0,
  kHotkeyAlt = 1u << 1,
  kHotkeyShift = 1u << 2,
  kHotkeySuper = 1u << 3,
};

class XHotkeys {
 public:
  // Connects to `display` (a DISPLAY value such as ":0"; empty: there is
  // none). Never fails: without a server the result is not available().
  static std::unique_ptr<XHotkeys> open(const std::string& display);

  XHotkeys(const XHotkeys&) = delete;
  XHotkeys& operator=(const XHotkeys&) = delete;
  // Ungrabs everything still grabbed and closes the connection.
  ~XHotkeys();

  bool available() const;
  // The connection's descriptor, to watch for reading (then call
  // dispatch()); -1 when not available.
  int fd() const;

  // Grabs `key` ("space", "a" ... "z", "0" ... "9", "f1" ... "f12") with
  // exactly the modifiers `modifiers` (HotkeyModifier bits; at least one)
  // and keeps `handler` for its presses and releases. Answers the grab's id
  // (> 0), or 0 when refused: an unknown key or no modifier, a key the
  // keyboard lacks, another client holding the combination in any lock
  // state (BadAccess), or no display. A refusal leaves nothing grabbed.
  // Blocks for two round trips to the server (three when refused).
  int grab(std::string_view key, unsigned modifiers, std::function<void(HotkeyTransition)> handler);
  // Releases the grab `id` and drops its handler; an unknown id does
  // nothing. A grab whose key is down gets no release afterwards.
  void ungrab(int id);

  // Whether another client holds `key` with exactly `modifiers` grabbed on
  // the root window in any lock state, so that the server would refuse
  // this object's grab(): asks by grabbing it and letting it go at once,
  // leaving nothing grabbed. A combination this object grabbed itself is
  // not held elsewhere (and stays grabbed). Nothing when the answer cannot
  // be had: an unknown key or no modifier, a key the keyboard lacks, or no
  // display. Blocks for three round trips to the server.
  std::optional<bool> heldElsewhere(std::string_view key, unsigned modifiers);

  // Reads every event the server has sent and calls the handlers of the
  // grabs they belong to. Never blocks. Answers false once the connection
  // is broken; the object is then unavailable and its grabs are gone.
  bool dispatch();

 private:
  struct Impl;
  explicit XHotkeys(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The keysym of a key name as grab() reads it; 0 for a name it does not
// know.
unsigned long hotkeyKeysym(std::string_view key);

}  // namespace klovi::platform::x11
