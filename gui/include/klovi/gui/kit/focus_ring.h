// kit::FocusRing: the keyboard-only focus ring of custom-drawn controls. A
// control keeps one, tells it of its focus changes and asks it to paint;
// the ring shows only when focus arrived by Tab or Backtab, never after a
// click, and goes the moment focus leaves. Moving the pointer onto a
// control that shows its ring leaves the ring.
//
// Threading: main thread.
#pragma once

#include <QPainter>
#include <QPalette>
#include <QRectF>

namespace klovi::gui::kit {

class FocusRing {
 public:
  // Whether focus that arrived for `reason` draws a ring.
  static bool drawsRing(Qt::FocusReason reason);

  void focusIn(Qt::FocusReason reason) { shows_ = drawsRing(reason); }
  void focusOut() { shows_ = false; }
  bool shows() const { return shows_; }

  // Draws the ring when shown: `outline` grown by `gap` on every side, with
  // a border `width` wide inside it, in the palette's highlight at 85 %.
  // `radius` is the outline's corner radius (half its height for a circle).
  void paint(QPainter& painter, const QPalette& palette, const QRectF& outline, double radius,
             double gap, double width) const;

 private:
  bool shows_ = false;
};

}  // namespace klovi::gui::kit
