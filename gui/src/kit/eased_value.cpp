/*
 * Moves a number smoothly to a target over a set time. moveTo starts a move, frame() repaints and
 * books the next frame, and value() works out the current position from the clock. A negative
 * start_ means at rest at to_.
 */
#include "klovi/gui/kit/eased_value.h"

#include <algorithm>

namespace klovi::gui::kit {

namespace {
constexpr double kFrame = 1.0 / 60;
}

EasedValue::EasedValue(UiClock& clock, double seconds, std::function<void()> repaint, double start,
                       Curve curve)
    : clock_(clock),
      seconds_(seconds),
      curve_(curve),
      repaint_(std::move(repaint)),
      from_(start),
      to_(start) {}

EasedValue::~EasedValue() { frame_.cancel(); }

double EasedValue::value() const {
  if (start_ < 0) return to_;
  const double t = std::clamp((clock_.now() - start_) / seconds_, 0.0, 1.0);
  // At t = 0.25 the out curve gives 0.4375 and the other one 0.125.
  const double eased = curve_ == Curve::out ? 1 - (1 - t) * (1 - t)
                       : t < 0.5            ? 2 * t * t
                                            : 1 - 2 * (1 - t) * (1 - t);
  return from_ + (to_ - from_) * eased;
}

void EasedValue::moveTo(double target, bool instant) {
  // A repeated target does not restart the move, but an instant one still cuts a running move
  // short.
  if (target == to_ && (start_ < 0 || !instant)) return;
  frame_.cancel();
  if (instant) {
    to_ = target;
    start_ = -1;
    if (repaint_) repaint_();
    return;
  }
  // Read before to_ and start_ change, so a move redirected midway continues from where it is,
  // without a jump.
  from_ = value();
  to_ = target;
  start_ = clock_.now();
  frame();
}

void EasedValue::frame() {
  if (repaint_) repaint_();
  if (clock_.now() - start_ >= seconds_) {
    start_ = -1;
    return;
  }
  // The last frame lands on the move's end.
  const double left = seconds_ - (clock_.now() - start_);
  frame_ = clock_.after(std::min(kFrame, left), [this] { frame(); });
}

QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()),
                          lerp(a.blueF(), b.blueF()), lerp(a.alphaF(), b.alphaF()));
}

}  // namespace klovi::gui::kit
