/*
 * Draws a short label as a small rounded cap, sized to its text and coloured from the palette at
 * each paint. Dimming changes only the opacity, so it repaints without a new layout.
 */
#include "klovi/gui/kit/key_cap.h"

#include <QPainter>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {

KeyCap::KeyCap(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.8);
  setFont(f);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyCap::setDimmed(bool dimmed) {
  dimmed_ = dimmed;
  update();
}

QSize KeyCap::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(label_) + 8, fm.height() + 2);
}

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(dimmed_ ? 0.35 : 1.0);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.07f);
  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlphaF(0.1f);
  p.setBrush(fill);
  p.setPen(QPen(edge, 0.5));
  // The inset is half the 0.5 pen, so the whole outline falls inside the widget and is not
  // clipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
  p.setPen(Brand::secondary(palette()));
  p.drawText(rect(), Qt::AlignCenter, label_);
}

}  // namespace klovi::gui::kit
