// home::RailTransportStyle: the hover and press feedback of the rail's
// round transport button: a filled circle behind the button's face, clear
// at rest and while the button is disabled, the text colour at 8 % while
// pressed and at 4 % while the pointer is over it. With animation a change
// of hover eases out over 0.1 s; without it, and for presses always, the
// fill changes at once.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>
#include <QVariantAnimation>

class QPainter;
class QWidget;

namespace klovi::gui::home {

class RailTransportStyle {
 public:
  static constexpr int kHoverMs = 100;

  // `owner` is repainted on every frame of a hover change; it must outlive
  // the style.
  explicit RailTransportStyle(QWidget& owner);
  RailTransportStyle(const RailTransportStyle&) = delete;
  RailTransportStyle& operator=(const RailTransportStyle&) = delete;

  // The pointer entered (true) or left the button. `animates`: ease the
  // change (false with reduced motion).
  void setHovering(bool hovering, bool animates);
  bool hovering() const { return hovering_; }
  // How far the hover fill has come in: 0 at rest, 1 under the pointer.
  double hover() const { return hover_; }

  // The fill behind the face for a button in these states, `hover` as
  // hover() gives it.
  static QColor background(const QPalette& palette, bool enabled, bool pressed, double hover);
  // Fills the circle inscribed in `box` with background().
  void paint(QPainter& painter, const QRectF& box, const QPalette& palette, bool enabled,
             bool pressed) const;

 private:
  QWidget& owner_;
  QVariantAnimation easing_;
  bool hovering_ = false;
  double hover_ = 0;
};

}  // namespace klovi::gui::home
