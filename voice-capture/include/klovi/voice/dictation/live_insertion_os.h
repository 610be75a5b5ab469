// The operation sets the dictation inserter runs on: the live one over the
// X11 layer, and the inert one that does nothing.
//
// On X11: secure input is another client holding the keyboard (its holder
// unknown, so it refuses system-wide); "trusted" is a display with XTEST;
// the front application is the active window's WM_CLASS class (its name
// and bundle id) and _NET_WM_PID, read under one server grab with the
// window keys go to (none when that is not in the active window); the
// accessibility element is the focused text field of the application with
// the pid read at the start, on the desktop's accessibility bus (AT-SPI, as
// GTK and Qt serve it), written and verified by accessibility_insertion.h
// only while the keyboard focus is still in the window read with it, and
// the strategy falls through where there is no bus, the front window names
// no pid, the application is not on the bus, its focus holds no text or
// the focus has moved; paste is CLIPBOARD and Ctrl+V; typing is XTEST key
// events in bursts; the shortcut and each burst go out under a server grab,
// checked against a focus that left the window read at the start and
// another client's keyboard grab (x_key_events.h). Without a display every
// part is missing and the inserter refuses with accessibilityNotGranted.
//
// Threads: the operations may be called from any thread; the parts are
// shared by the operations and live as long as the longest copy of them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "klovi/platform/atspi/accessibility_bus.h"
#include "klovi/platform/x11/x_front_app.h"
#include "klovi/platform/x11/x_key_events.h"
#include "klovi/platform/x11/x_pasteboard.h"
#include "klovi/platform/x11/x_secure_input.h"
#include "klovi/voice/dictation/dictation_inserter.h"

namespace klovi::voice {

struct LiveInsertionParts {
  std::shared_ptr<platform::x11::Pasteboard> pasteboard;
  std::shared_ptr<platform::x11::KeyEvents> keys;
  std::shared_ptr<platform::x11::FrontApp> front;
  std::shared_ptr<platform::x11::SecureInputProbe> secureInput;
  std::shared_ptr<platform::atspi::AccessibilityBus> accessibility;
};

// Where the desktop's accessibility bus is: the environment's
// AT_SPI_BUS_ADDRESS, else the one its session bus (DBUS_SESSION_BUS_ADDRESS)
// names. Both empty: no accessibility bus.
struct AccessibilityBusPlace {
  std::string busAddress;
  std::string sessionBusAddress;
};

// The parts on the display `display` (":N", from the environment's
// DISPLAY), each null where the display is unavailable, and the
// accessibility bus at `accessibility` (null when it names none; a bus
// named but not running is looked for at each insertion).
LiveInsertionParts openLiveInsertionParts(const std::string& display,
                                          const AccessibilityBusPlace& accessibility = {});

// The parts on the desktop the process environment `processEnv` names: its
// DISPLAY, and the accessibility bus of its AT_SPI_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS. What a running dictation and the settings'
// test insertion both insert through, so a test does what dictation does.
LiveInsertionParts openDesktopInsertionParts(const std::map<std::string, std::string>& processEnv);

// The live operations over `parts`; missing parts read as "no display".
DictationInsertionOS liveInsertionOS(const LiveInsertionParts& parts);

// Operations that touch nothing: secure input clear, not trusted, no front
// application, no clipboard, every action false, no wait.
DictationInsertionOS inertInsertionOS();

}  // namespace klovi::voice
