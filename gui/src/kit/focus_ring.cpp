/*
 * Draws a keyboard focus ring around a control's outline, only while shows_ is set; Tab and
 * Backtab are the reasons that call for one.
 */
#include "klovi/gui/kit/focus_ring.h"

namespace klovi::gui::kit {

bool FocusRing::drawsRing(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
}

void FocusRing::paint(QPainter& painter, const QPalette& palette, const QRectF& outline,
                      double radius, double gap, double width) const {
  if (!shows_) return;
  QColor colour = palette.color(QPalette::Highlight);
  colour.setAlphaF(0.85f);
  const QRectF grown = outline.adjusted(-gap, -gap, gap, gap);
  // The pen straddles its path, so half its width is taken off: outline 17, gap 2 and width 2 give
  // a stroke rectangle of 19.
  const QRectF stroke = grown.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, width));
  painter.setBrush(Qt::NoBrush);
  const double r = std::max(0.0, radius + gap - width / 2);
  painter.drawRoundedRect(stroke, r, r);
  painter.restore();
}

}  // namespace klovi::gui::kit
