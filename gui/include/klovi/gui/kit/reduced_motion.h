// kit::reduceMotionWithin and kit::motionReduced: the desktop's request for
// reduced motion as an environment a window hands down to what it holds.
// A window (or a sheet) marks itself once; every control inside it, the
// dialogs parented to it included, reads the mark through its parents at
// the moment it would move, and then changes at once. A control's own
// reduce-motion setting adds to the mark and never lifts it.
//
// Threading: main thread.
#pragma once

class QWidget;

namespace klovi::gui::kit {

// From now on, nothing inside `root` (`root` included) animates.
void reduceMotionWithin(QWidget& root);

// Whether `widget` or one of its parents was marked; false for null.
bool motionReduced(const QWidget* widget);

}  // namespace klovi::gui::kit
