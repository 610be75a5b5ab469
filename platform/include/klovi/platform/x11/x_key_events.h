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
// Every key goes to one window, named by the caller: where keys went when
// it read the application it means them for (FrontApp::frontAndFocus). Text
// is typed in bursts of at most 20 UTF-16 units (a character is never
// split); each burst, and the paste shortcut, goes out under a grab of the
// whole server, after a check that keys still go to that window and that no
// other client holds the keyboard: nothing another client does can come
// between the check and the keys, so once the focus moves or the keyboard
// is taken not one more key is sent. The server is let go between bursts,
// so other clients are held up for one burst at most.
//
// Threads: any thread; calls are serialised by the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace klovi::platform::x11 {

// A window of the display, by the id the server gives it; 0 is none.
using KeyWindow = std::uint64_t;

// How a call of KeyEvents::type ended.
enum class TypingEnd {
  // Every character was typed.
  finished,
  // Not typed: invalid UTF-8, or a character that needs a spare keycode
  // when none is free (nothing was typed); or the server refused the
  // events or went away.
  refused,
  // The keys would have gone to another window than the one they were
  // aimed at (the focus moved, or the pointer did while the focus follows
  // it), or to no window at all.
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

  // The window a key pressed now goes to: the focus window, or the deepest
  // window under the pointer where the focus follows it or sits on the root
  // window. 0 when keys go nowhere or the display is gone. Blocks for a few
  // round trips.
  virtual KeyWindow keyWindow() = 0;

  // Presses and releases Ctrl+V in `to`. False, sending nothing, when the
  // keys would go elsewhere (another window or none, or another client holds
  // the keyboard) or the keyboard map has no Control or V key; false when
  // the server refused the events. Returns once the server has handled
  // them.
  virtual bool pasteShortcut(KeyWindow to) = 0;

  // Types `utf8` into `to` key by key, burst by burst, and stops before the
  // first burst whose keys would go elsewhere (see TypingEnd): before the
  // first key when they already would. The empty text types nothing and is
  // finished. A burst the server refused is not counted in `typed`: it may
  // have put in some of its characters, or none. `betweenBursts`, when set,
  // is called after each burst but the last, with the characters typed so
  // far, while the server is not held (a caller that blocks in it delays the
  // next burst). Returns once the server has handled every event sent (the
  // receiving client may still be reading them).
  virtual Typing type(std::string_view utf8, KeyWindow to,
                      const std::function<void(std::size_t typed)>& betweenBursts) = 0;

  // The same, into the window keys go to as they are called.
  bool pasteShortcut() { return pasteShortcut(keyWindow()); }
  Typing type(std::string_view utf8, const std::function<void(std::size_t typed)>& betweenBursts) {
    return type(utf8, keyWindow(), betweenBursts);
  }
  Typing type(std::string_view utf8) { return type(utf8, keyWindow(), {}); }
};

// Key events on the display `name` (":N"), or nothing when the display is
// unavailable or has no XTEST.
std::unique_ptr<KeyEvents> openXKeyEvents(const std::string& name);

}  // namespace klovi::platform::x11
