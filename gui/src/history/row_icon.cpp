/*
 * Paints one of several 16 by 16 status marks, chosen by set(), which stores the kind, updates the
 * help text and asks for a repaint.
 */
#include "history/row_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/mark.h"

namespace klovi::gui::history {

RowIcon::RowIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

void RowIcon::set(Kind kind, const QString& help) {
  kind_ = kind;
  setToolTip(help);
  setAccessibleName(help);
  update();
}

void RowIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // One pixel is left free on each side of the 16 pixel widget, so antialiased edges are not cut
  // off.
  const QRectF box(1, 1, 14, 14);
  switch (kind_) {
    case Kind::check:
      kit::paintMark(painter, kit::Mark::Check, box);
      return;
    case Kind::cross:
      kit::paintMark(painter, kit::Mark::Cross, box);
      return;
    case Kind::warning:
      kit::paintMark(painter, kit::Mark::Warning, box);
      return;
    case Kind::question: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kit::Brand::systemOrange());
      painter.drawEllipse(box);
      QFont font = painter.font();
      font.setBold(true);
      // Sized in pixels, so the question mark fits the 14 pixel disc whatever the font's point
      // size.
      font.setPixelSize(11);
      painter.setFont(font);
      // The disc was drawn with no pen, and text needs one to show.
      painter.setPen(Qt::white);
      painter.drawText(box, Qt::AlignCenter, "?");
      return;
    }
    case Kind::tray: {
      const QColor secondary = kit::Brand::secondary(palette());
      painter.setPen(QPen(secondary, 1.4));
      painter.setBrush(Qt::NoBrush);
      // The closed outline is the tray's body; the five lines after it draw the rim, which dips
      // from y 8 to y 10 between x 6 and x 10.
      QPainterPath tray;
      tray.moveTo(2, 8);
      tray.lineTo(5, 3);
      tray.lineTo(11, 3);
      tray.lineTo(14, 8);
      tray.lineTo(14, 13);
      tray.lineTo(2, 13);
      tray.closeSubpath();
      painter.drawPath(tray);
      painter.drawLine(QPointF(2, 8), QPointF(6, 8));
      painter.drawLine(QPointF(10, 8), QPointF(14, 8));
      painter.drawLine(QPointF(6, 8), QPointF(7, 10));
      painter.drawLine(QPointF(7, 10), QPointF(9, 10));
      painter.drawLine(QPointF(9, 10), QPointF(10, 8));
      return;
    }
    // Draws nothing, yet the widget keeps its fixed size in the row.
    case Kind::hidden:
      return;
  }
}

}  // namespace klovi::gui::history
