/*
 * Draws a round hover and press tint whose strength eases between 0 and 1. A change of hover state
 * starts the animation, whose steps store the current strength and ask the owner widget to
 * repaint; painting then turns that strength into a translucent fill.
 */
#include "klovi/gui/home/rail_transport_style.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace klovi::gui::home {

RailTransportStyle::RailTransportStyle(QWidget& owner) : owner_(owner) {
  easing_.setDuration(kHoverMs);
  easing_.setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(&easing_, &QVariantAnimation::valueChanged, &owner_,
                   [this](const QVariant& value) {
                     hover_ = value.toDouble();
                     owner_.update();
                   });
}

void RailTransportStyle::setHovering(bool hovering, bool animates) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  const double target = hovering ? 1.0 : 0.0;
  // Stopped first, so a running ease cannot overwrite the value set below.
  easing_.stop();
  if (!animates) {
    hover_ = target;
    owner_.update();
    return;
  }
  // From wherever the fill stands, so a quick in and out never jumps.
  easing_.setStartValue(hover_);
  easing_.setEndValue(target);
  easing_.start();
}

QColor RailTransportStyle::background(const QPalette& palette, bool enabled, bool pressed,
                                      double hover) {
  if (!enabled) return Qt::transparent;
  QColor fill = palette.color(QPalette::WindowText);
  // Pressing overrides hover: 0.08 whatever the hover, while a half-finished hover gives 0.04 *
  // 0.5 = 0.02.
  fill.setAlphaF(static_cast<float>(pressed ? 0.08 : 0.04 * std::clamp(hover, 0.0, 1.0)));
  return fill;
}

void RailTransportStyle::paint(QPainter& painter, const QRectF& box, const QPalette& palette,
                               bool enabled, bool pressed) const {
  const QColor fill = background(palette, enabled, pressed, hover_);
  if (fill.alpha() == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // The shorter side sets the diameter, so a 160 by 48 box gets a centred 48 pixel circle.
  const double d = std::min(box.width(), box.height());
  painter.drawEllipse(QRectF(box.center().x() - d / 2, box.center().y() - d / 2, d, d));
  painter.restore();
}

}  // namespace klovi::gui::home
