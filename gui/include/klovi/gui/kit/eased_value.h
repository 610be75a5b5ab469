// kit::EasedValue: a number that moves to each new target along an
// easing curve (ease-out unless asked otherwise) over a fixed time on the
// kit's clock, from wherever it stands when the target changes (or at
// once, when motion is reduced), asking its owner to repaint on every
// frame until it arrives. The look of a control's state changes (a focus
// border, a hover, an armed glow, a toast's entry) is drawn from such a
// value, 0 for one state and 1 for the other.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <functional>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

class EasedValue {
 public:
  // out: fast at first, settling gently; inOut: slow at both ends.
  enum class Curve { out, inOut };

  // `repaint` runs on every frame of a move and once when it ends.
  EasedValue(UiClock& clock, double seconds, std::function<void()> repaint, double start = 0,
             Curve curve = Curve::out);
  ~EasedValue();
  EasedValue(const EasedValue&) = delete;
  EasedValue& operator=(const EasedValue&) = delete;

  // Where the value stands now.
  double value() const;
  double target() const { return to_; }
  // Moves to `target`; `instant`: arrives at once. The same target again
  // changes nothing.
  void moveTo(double target, bool instant);

 private:
  void frame();

  UiClock& clock_;
  const double seconds_;
  const Curve curve_;
  std::function<void()> repaint_;
  double from_, to_;
  double start_ = -1;  // the move's start, or -1 when at rest
  UiTimer frame_;
};

// The colour `t` of the way from `a` to `b` (each channel and the opacity).
QColor mix(const QColor& a, const QColor& b, double t);

}  // namespace klovi::gui::kit
