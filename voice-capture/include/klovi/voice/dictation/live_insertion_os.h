// The operation sets the dictation inserter runs on: the live one over the
// X11 layer, and the inert one that does nothing.
//
// On X11: secure input is another client holding the keyboard (its holder
// unknown, so it refuses system-wide); "trusted" is a display with XTEST;
// the front application is the active window's WM_CLASS class (its name
// and bundle id) and _NET_WM_PID; there is no accessibility element, so that
// strategy always falls through; paste is CLIPBOARD and Ctrl+V; typing is
// XTEST key events in bursts, each checked against a focus change and
// another client's keyboard grab (x_key_events.h). Without a display every part is missing and the
// inserter refuses with accessibilityNotGranted.
//
// Threads: the operations may be called from any thread; the parts are
// shared by the operations and live as long as the longest copy of them.
#pragma once

#include <memory>
#include <string>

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
};

// The parts on the display `display` (":N", from the environment's
// DISPLAY); each is null where the display is unavailable.
LiveInsertionParts openLiveInsertionParts(const std::string& display);

// The live operations over `parts`; missing parts read as "no display".
DictationInsertionOS liveInsertionOS(const LiveInsertionParts& parts);

// Operations that touch nothing: secure input clear, not trusted, no front
// application, no clipboard, every action false, no wait.
DictationInsertionOS inertInsertionOS();

}  // namespace klovi::voice
