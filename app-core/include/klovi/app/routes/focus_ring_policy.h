// app::FocusRingOrigin and FocusRingPolicy: whether a control that just
// received keyboard focus draws the focus ring: only when the focus came
// from the keyboard, not from a click. The caller passes the kind of the
// application's current input event (none when there is none).
//
// Threading: pure; any thread.
#pragma once

#include <optional>

namespace klovi::app {

// The kinds of input event the window system reports.
enum class InputEventType {
  keyDown,
  keyUp,
  flagsChanged,
  leftMouseDown,
  leftMouseUp,
  rightMouseDown,
  rightMouseUp,
  otherMouseDown,
  otherMouseUp,
  leftMouseDragged,
  rightMouseDragged,
  otherMouseDragged,
  mouseMoved,
  mouseEntered,
  mouseExited,
  scrollWheel,
  other,
};

enum class FocusRingOrigin { keyboard, pointer };

// keyboard for key and modifier events, pointer for button and drag events,
// none for every other event and for no event.
std::optional<FocusRingOrigin> classifyFocusOrigin(std::optional<InputEventType> eventType);
// The classified origin; else pointer when the pointer was on the control,
// keyboard when it was not.
FocusRingOrigin resolvedFocusOrigin(std::optional<InputEventType> eventType,
                                    bool pointerWasOnTheControl);
// True for keyboard only.
inline bool drawsRing(FocusRingOrigin origin) { return origin == FocusRingOrigin::keyboard; }

class FocusRingPolicy {
 public:
  FocusRingPolicy() = delete;

  // A key event draws the ring and a button event never does; a focus
  // change no event explains draws it only with full keyboard access and
  // the pointer away from the control.
  static bool drawsRing(std::optional<InputEventType> eventType, bool pointerWasOnTheControl,
                        bool fullKeyboardAccess);
};

}  // namespace klovi::app
