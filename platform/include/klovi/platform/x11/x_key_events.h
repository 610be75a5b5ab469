// Synthetic key events on an X11 display (XTEST), the Linux stand-in for
// posting Quartz key events: the paste shortcut (Ctrl+V) and typing text.
//
// A character the keyboard map has (in its first group, plain or with
// Shift) is typed on its own key; any other is typed through a spare
// keycode (one with no symbols) given that character's keysym. The spares a
// text needs are all given their symbols before its first key, and keep
// them for later texts; only a text with more distinct such characters
// than there are spares has them given out in turn as it is typed, so a
// client still reading the previous key sees the map it was pressed under.
// They are given back their empty mapping when the object is destroyed.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace klovi::platform::x11 {

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;

  // Presses and releases Ctrl+V. False when the keyboard map has no Control
  // or V key, or the server refused the events. Returns once the server
  // has handled them.
  virtual bool pasteShortcut() = 0;

  // Types `utf8` key by key. False, before anything is typed, when the text
  // is not valid UTF-8 or holds a character that needs a spare keycode and
  // none is free; false when the server refused the events. The empty text
  // types nothing and gives true. Returns once the server has handled every
  // event (the receiving client may still be reading them).
  virtual bool type(std::string_view utf8) = 0;
};

// Key events on the display `name` (":N"), or nothing when the display is
// unavailable or has no XTEST.
std::unique_ptr<KeyEvents> openXKeyEvents(const std::string& name);

}  // namespace klovi::platform::x11
