/*
 * Paints a single line of text centred on a pill-shaped fill: set() stores the text and colours,
 * sizeHint() measures the text, and paintEvent() draws from what was stored.
 */
#include "home/awaiting_delivery_capsule.h"

#include <QPainter>

namespace klovi::gui::home {

AwaitingDeliveryCapsule::AwaitingDeliveryCapsule(double fontScale, QFont::Weight weight,
                                                 int sideMargin, QWidget* parent)
    : QWidget(parent), sideMargin_(sideMargin) {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * fontScale);
  f.setWeight(weight);
  setFont(f);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AwaitingDeliveryCapsule::set(const QString& text, const QColor& textColour,
                                  const QColor& fill) {
  // Only the text enters sizeHint(), so a change of colours alone repaints without asking for a
  // new layout.
  const bool resized = text != text_;
  text_ = text;
  textColour_ = textColour;
  fill_ = fill;
  setAccessibleName(text);
  if (resized) updateGeometry();
  update();
}

QSize AwaitingDeliveryCapsule::sizeHint() const {
  const QFontMetrics metrics(font());
  // A text 60 wide with a side margin of 5 asks for 70.
  return {metrics.horizontalAdvance(text_) + 2 * sideMargin_, metrics.height() + 2};
}

void AwaitingDeliveryCapsule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  // A radius of half the height turns both ends into half circles.
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  p.setPen(textColour_);
  p.drawText(box, Qt::AlignCenter, text_);
}

}  // namespace klovi::gui::home
