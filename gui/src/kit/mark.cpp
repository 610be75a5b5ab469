/*
 * Paints small status and search symbols as vector shapes in the largest square centred in the
 * given box. Every coordinate is a fraction of that square's side, so a symbol keeps its
 * proportions at any size, while pen widths have a lower limit that keeps strokes visible when
 * small. Check, Cross and Warning have fixed colours; the caller's colour is used by Info, Search
 * and Clear.
 */
#include "klovi/gui/kit/mark.h"

#include <QPainterPath>

#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {

void paintMark(QPainter& p, Mark mark, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  // A box 20 wide and 10 high gives s = 10 and a square starting 5 in from the left.
  const QRectF sq(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  const QPointF c = sq.center();
  // The limit takes over below s = 9.6: at 8 the pen is 1.2 wide, not 1; at 16 it is 2.
  QPen white(Qt::white, std::max(1.2, s / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (mark) {
    case Mark::Check:
    case Mark::Cross:
      p.setPen(Qt::NoPen);
      p.setBrush(mark == Mark::Check ? Brand::systemGreen() : Brand::systemOrange());
      p.drawEllipse(sq);
      p.setPen(white);
      if (mark == Mark::Check) {
        QPainterPath tick;
        tick.moveTo(sq.left() + s * 0.28, c.y() + s * 0.02);
        tick.lineTo(sq.left() + s * 0.44, c.y() + s * 0.17);
        tick.lineTo(sq.left() + s * 0.73, c.y() - s * 0.16);
        p.drawPath(tick);
      } else {
        const double d = s * 0.18;
        p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        p.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
      }
      break;
    case Mark::Warning: {
      QPainterPath tri;
      tri.moveTo(c.x(), sq.top() + s * 0.06);
      tri.lineTo(sq.right() - s * 0.02, sq.bottom() - s * 0.1);
      tri.lineTo(sq.left() + s * 0.02, sq.bottom() - s * 0.1);
      tri.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(Brand::systemOrange());
      p.drawPath(tri);
      p.setPen(white);
      p.drawLine(QPointF(c.x(), sq.top() + s * 0.36), QPointF(c.x(), sq.top() + s * 0.6));
      // With a round cap a point is drawn as a dot as wide as the pen.
      p.drawPoint(QPointF(c.x(), sq.top() + s * 0.74));
      break;
    }
    case Mark::Info: {
      p.setPen(QPen(colour, std::max(1.0, s / 13)));
      p.setBrush(Qt::NoBrush);
      // The pen straddles the ring, so the inset leaves room for its outer half: at s = 26 that
      // half is 1 and the inset 1.56.
      p.drawEllipse(sq.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06));
      p.setPen(QPen(colour, std::max(1.4, s / 9), Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(c.x(), c.y() - s * 0.05), QPointF(c.x(), c.y() + s * 0.24));
      p.drawPoint(QPointF(c.x(), c.y() - s * 0.24));
      break;
    }
    case Mark::Search: {
      p.setPen(QPen(colour, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      const QRectF lens(sq.left() + s * 0.08, sq.top() + s * 0.08, s * 0.58, s * 0.58);
      p.drawEllipse(lens);
      // The lens's edge crosses the diagonal at about 0.575 s, so the handle starts just outside
      // it and the pen's width closes the gap.
      p.drawLine(QPointF(sq.left() + s * 0.6, sq.top() + s * 0.6),
                 QPointF(sq.right() - s * 0.08, sq.bottom() - s * 0.08));
      break;
    }
    case Mark::Clear: {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(sq);
      p.setPen(white);
      const double d = s * 0.17;
      p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
      p.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
      break;
    }
  }
  p.restore();
}

}  // namespace klovi::gui::kit
