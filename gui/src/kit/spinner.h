// kit::Spinner: the turning arc of a busy mark (a status chip's, a probe
// row's), one turn a second, redrawn on the kit's clock at most every
// 1/30 s and only while its widget is shown; without a clock it stands
// still. Its owner calls shown() and hidden() from its show and hide
// events.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QRectF>

#include "klovi/gui/kit/ui_clock.h"

class QPainter;
class QWidget;

namespace klovi::gui::kit {

class Spinner {
 public:
  // `owner` and `clock` (which may be null) must outlive the spinner.
  Spinner(QWidget& owner, UiClock* clock) : owner_(owner), clock_(clock) {}
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  ~Spinner() { frame_.cancel(); }

  void shown();
  void hidden();
  // Where the arc starts now, in degrees counter-clockwise from 3 o'clock.
  double angle() const;
  void paint(QPainter& p, const QRectF& box, const QColor& colour) const;

 private:
  void tick();

  QWidget& owner_;
  UiClock* clock_;
  double origin_ = 0;
  bool running_ = false;
  UiTimer frame_;
};

}  // namespace klovi::gui::kit
