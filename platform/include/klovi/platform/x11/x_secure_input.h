// Whether another client holds the keyboard of an X11 display. X has no
// flag for a focused password field, but a client that grabbed the whole
// keyboard (a password prompt, a screen locker) would receive any keys we
// post: that is this platform's "secure keyboard entry". The probe takes
// the keyboard for a moment and gives it back at once; whoever holds it is
// not known.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace klovi::platform::x11 {

class SecureInputProbe {
 public:
  virtual ~SecureInputProbe() = default;

  // True when another client holds (or froze) the keyboard; false when this
  // probe could take it, which it releases before returning; nothing when
  // the display is gone. Blocks for two round trips.
  virtual std::optional<bool> keyboardHeldElsewhere() = 0;
};

// The probe on the display `name` (":N"), or nothing when the display is
// unavailable.
std::unique_ptr<SecureInputProbe> openXSecureInput(const std::string& name);

}  // namespace klovi::platform::x11
