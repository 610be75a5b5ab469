/*
 * Draws a three-quarter arc whose angle comes from the time since construction, not from a count
 * of frames, so a late frame does not slow the turning. Showing the widget starts the repaint
 * timer and hiding it stops it, while the clock runs on.
 */
#include "kit/record_spinner.h"

#include <QPainter>
#include <cmath>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {
namespace {

// 34 ms keeps the frames at or under 30 a second.
constexpr int kFrameMs = 34;

}  // namespace

RecordSpinner::RecordSpinner(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(kFrameMs);
  connect(&frames_, &QTimer::timeout, this, [this] { update(); });
  since_.start();
}

void RecordSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // After 250 ms this is 0.25 and the start angle is 0, which is 3 o'clock. Qt's angles grow
  // anticlockwise, so a falling angle turns clockwise.
  const double turns = static_cast<double>(since_.elapsed()) / 1000.0;
  // Clockwise, from 12 o'clock, as a busy mark turns.
  const double start = 90 - 360 * (turns - std::floor(turns));
  p.setPen(QPen(kit::Brand::secondary(palette()), 1.5, Qt::SolidLine, Qt::RoundCap));
  // drawArc takes sixteenths of a degree.
  p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5),
            static_cast<int>(std::lround(start * 16)), 270 * 16);
}

void RecordSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  frames_.start();
}

void RecordSpinner::hideEvent(QHideEvent* event) {
  frames_.stop();
  QWidget::hideEvent(event);
}

BusySpinner::BusySpinner(int size, QWidget* parent) : RecordSpinner(size, parent) {
  setAccessibleName(QStringLiteral("Working"));
}

}  // namespace klovi::gui::kit
