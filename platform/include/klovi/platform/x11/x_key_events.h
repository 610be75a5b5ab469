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
// Text is typed in bursts of at most 20 UTF-16 units (a character is never
// split). Each burst goes out under a grab of the whole server, after a
// check that the keys still go to the window the first burst went to and
// that no other client holds the keyboard: nothing another client does can
// come between the check and the keys, so once the focus moves or the
// keyboard is taken not one more key is sent. The server is let go between
// bursts, so other clients are held up for one burst at most.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace klovi::platform::x11 {

// How a call of KeyEvents::type ended.
enum class TypingEnd {
  // Every character was typed.
  finished,
  // Not typed: invalid UTF-8, or a character that needs a spare keycode
  // when none is free (nothing was typed); or the server refused the
  // events or went away.
  refused,
  // The keys would have gone to another window than the first burst's (the
  // focus moved, or the pointer did while the focus follows it), or to no
  // window at all.
  focusMoved,
  // Another client holds the keyboard (a grab, or a frozen keyboard).
  keyboardTaken,
};

struct Typing {
  TypingEnd end;
  // Characters (code points) of the text sent before it ended: all of them
  // when finished.
  std::size_t typed;

  bool operator==(const Typing&) const = default;
};

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;

  // Presses and releases Ctrl+V. False when the keyboard map has no Control
  // or V key, or the server refused the events. Returns once the server
  // has handled them.
  virtual bool pasteShortcut() = 0;

  // Types `utf8` key by key, burst by burst, and stops before the first
  // burst whose keys would go elsewhere (see TypingEnd). The empty text
  // types nothing and is finished. `betweenBursts`, when set, is called
  // after each burst but the last, with the characters typed so far, while
  // the server is not held (a caller that blocks in it delays the next
  // burst). Returns once the server has handled every event sent (the
  // receiving client may still be reading them).
  virtual Typing type(std::string_view utf8,
                      const std::function<void(std::size_t typed)>& betweenBursts) = 0;
  Typing type(std::string_view utf8) { return type(utf8, {}); }
};

// Key events on the display `name` (":N"), or nothing when the display is
// unavailable or has no XTEST.
std::unique_ptr<KeyEvents> openXKeyEvents(const std::string& name);

}  // namespace klovi::platform::x11
