/*
 * Draws the small tray symbols with QPainter, as a widget that paints itself and as icons built
 * once into a pixmap. The widget picks its colour at each paint, while an icon keeps the colours
 * of the palette it was built from. A caller therefore builds the icons again when the palette
 * changes.
 */
#include "home/awaiting_delivery_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::home {

AwaitingDeliveryTrayIcon::AwaitingDeliveryTrayIcon(bool awaitingDrain, QWidget* parent)
    : QWidget(parent), awaitingDrain_(awaitingDrain) {
  setFixedSize(18, 18);
  const QString help = awaitingDrain ? "Klovi is finishing this delivery now."
                                     : "This transcript is saved in the outbox, waiting to land.";
  setToolTip(help);
  setAccessibleName(help);
}

void AwaitingDeliveryTrayIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour =
      awaitingDrain_ ? kit::Brand::secondary(palette()) : kit::Brand::systemOrange();
  p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tray;
  tray.moveTo(2, 10);
  tray.lineTo(2, 15);
  tray.lineTo(16, 15);
  tray.lineTo(16, 10);
  // The rim dips from y 10 to y 12 between x 12 and x 6, which leaves a notch in the tray's front.
  tray.lineTo(12, 10);
  tray.lineTo(11, 12);
  tray.lineTo(7, 12);
  tray.lineTo(6, 10);
  tray.closeSubpath();
  p.drawPath(tray);
  p.drawLine(QPointF(2, 10), QPointF(5, 4));
  p.drawLine(QPointF(16, 10), QPointF(13, 4));
  // The papers in the tray.
  p.drawLine(QPointF(6, 5), QPointF(12, 5));
  p.drawLine(QPointF(6.5, 7.5), QPointF(11.5, 7.5));
}

QIcon awaitingDeliveryRetryIcon(const QPalette& palette) {
  QPixmap pixmap(32, 32);
  // A new pixmap's contents are undefined, so it is cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(
      QPen(palette.color(QPalette::ButtonText), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tray;
  tray.moveTo(4, 18);
  tray.lineTo(4, 28);
  tray.lineTo(28, 28);
  tray.lineTo(28, 18);
  // A second subpath: the first drew the walls and floor, this one runs along the notched rim from
  // the left wall to the right.
  tray.moveTo(4, 18);
  tray.lineTo(10, 18);
  tray.lineTo(12, 22);
  tray.lineTo(20, 22);
  tray.lineTo(22, 18);
  tray.lineTo(28, 18);
  p.drawPath(tray);
  p.drawLine(QPointF(16, 3), QPointF(16, 17));
  QPainterPath head;
  head.moveTo(11, 8);
  head.lineTo(16, 3);
  head.lineTo(21, 8);
  p.drawPath(head);
  return QIcon(pixmap);
}

QIcon awaitingDeliveryInfoIcon(const QPalette& palette) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // The rectangle leaves 2 pixels free on each side of the 32 pixel square.
  kit::paintMark(p, kit::Mark::Info, QRectF(2, 2, 28, 28), palette.color(QPalette::ButtonText));
  return QIcon(pixmap);
}

}  // namespace klovi::gui::home
