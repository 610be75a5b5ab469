/*
 * Decides whether a focus change came from the keyboard or the pointer, and whether to draw a
 * focus ring for it. Both decisions first ask the event classifier and fall back on where the
 * pointer was when the event settles nothing. The fallbacks differ: with no telling event and the
 * pointer elsewhere, the origin resolves to keyboard, yet a ring is drawn only under full keyboard
 * access.
 */
#include "klovi/app/routes/focus_ring_policy.h"

namespace klovi::app {

std::optional<FocusRingOrigin> classifyFocusOrigin(std::optional<InputEventType> eventType) {
  if (!eventType) return std::nullopt;
  switch (*eventType) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
    case InputEventType::flagsChanged:
      return FocusRingOrigin::keyboard;
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp:
    case InputEventType::leftMouseDragged:
    case InputEventType::rightMouseDragged:
    case InputEventType::otherMouseDragged:
      return FocusRingOrigin::pointer;
    // Moving, hovering and scrolling do not account for a focus change, so they leave the answer
    // to the caller's fallback.
    case InputEventType::mouseMoved:
    case InputEventType::mouseEntered:
    case InputEventType::mouseExited:
    case InputEventType::scrollWheel:
    case InputEventType::other:
      return std::nullopt;
  }
  return std::nullopt;
}

FocusRingOrigin resolvedFocusOrigin(std::optional<InputEventType> eventType,
                                    bool pointerWasOnTheControl) {
  if (const auto origin = classifyFocusOrigin(eventType)) return *origin;
  return pointerWasOnTheControl ? FocusRingOrigin::pointer : FocusRingOrigin::keyboard;
}

bool FocusRingPolicy::drawsRing(std::optional<InputEventType> eventType,
                                bool pointerWasOnTheControl, bool fullKeyboardAccess) {
  if (const auto origin = classifyFocusOrigin(eventType)) {
    return *origin == FocusRingOrigin::keyboard;
  }
  // Without full keyboard access, a focus change no key explains is a
  // program's doing, not the user's navigation.
  return fullKeyboardAccess && !pointerWasOnTheControl;
}

}  // namespace klovi::app
