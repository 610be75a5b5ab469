/*
 * Turns an arc by redrawing its owner on a chain of one-shot timers: shown() notes the start time
 * and begins the chain, tick() books its own successor, and hidden() breaks it. The angle comes
 * from the clock at paint time, so a late frame costs smoothness, not speed.
 */
#include "kit/spinner.h"

#include <QPainter>
#include <QWidget>
#include <cmath>

namespace klovi::gui::kit {
namespace {

constexpr double kFrame = 1.0 / 30;
constexpr double kTurnSeconds = 1.0;

}  // namespace

void Spinner::shown() {
  if (!clock_ || running_) return;
  running_ = true;
  origin_ = clock_->now();
  tick();
}

void Spinner::hidden() {
  running_ = false;
  frame_.cancel();
}

double Spinner::angle() const {
  if (!clock_ || !running_) return 90;
  // A quarter turn in, 90 - 360 * 0.25 = 0: the arc starts at 3 o'clock.
  const double turns = (clock_->now() - origin_) / kTurnSeconds;
  // Clockwise, as a busy mark turns.
  return 90 - 360 * (turns - std::floor(turns));
}

void Spinner::paint(QPainter& p, const QRectF& box, const QColor& colour) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(box.adjusted(1, 1, -1, -1), static_cast<int>(std::lround(angle() * 16)), 270 * 16);
  p.restore();
}

void Spinner::tick() {
  owner_.update();
  frame_ = clock_->after(kFrame, [this] { tick(); });
}

}  // namespace klovi::gui::kit
