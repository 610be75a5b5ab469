/*
 * Paints a tinted rounded card through one static function, which paintEvent() shares with widgets
 * of other kinds.
 */
#include "kit/tinted_card.h"

#include <QPainter>
#include <QPainterPath>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {

void TintedCard::paintEvent(QPaintEvent*) { paint(*this, accentBar_); }

void TintedCard::paint(QWidget& widget, bool accentBar) {
  QPainter p(&widget);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Brand::secondary(widget.palette());
  fill.setAlphaF(0.08);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(widget.rect()), 8, 8);
  p.fillPath(shape, fill);
  if (accentBar) {
    QColor accent = Brand::ember();
    accent.setAlphaF(0.6);
    QPainterPath bar;
    // Six pixels are left free above and below: in a card 40 high the bar runs from y 6 to 34.
    bar.addRoundedRect(QRectF(2, 6, 3, widget.height() - 12), 2, 2);
    p.fillPath(bar, accent);
  }
}

}  // namespace klovi::gui::kit
