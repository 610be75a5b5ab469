/*
 * Paints small status marks as vector shapes. The two free functions can draw on any painter and
 * restore its state afterwards; GlyphMark picks a shape by its glyph and repaints when that
 * changes. Most shapes are laid out on a 16 by 16 grid that paintEvent scales to the widget, while
 * the triangle takes its proportions from the box it is given.
 */
#include "kit/glyph_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <utility>

namespace klovi::gui::kit {

void paintCheckCircle(QPainter& p, QPointF centre, const QColor& fill, const QColor& mark) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(centre, 8, 8);
  QPainterPath tick;
  tick.moveTo(centre + QPointF(-3.6, 0.2));
  tick.lineTo(centre + QPointF(-1.0, 2.8));
  tick.lineTo(centre + QPointF(3.8, -2.6));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tick);
  p.restore();
}

void paintWarningTriangle(QPainter& p, QRectF box, const QColor& fill, const QColor& mark) {
  p.save();
  const double s = box.width();
  QPainterPath triangle;
  triangle.moveTo(box.left() + s / 2, box.top() + s * 0.06);
  triangle.lineTo(box.left() + s * 0.97, box.top() + s * 0.92);
  triangle.lineTo(box.left() + s * 0.03, box.top() + s * 0.92);
  triangle.closeSubpath();
  // The outline has the fill's colour, so its round joins soften the triangle's corners.
  p.setPen(QPen(fill, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(triangle);
  p.setPen(QPen(mark, s * 0.11, Qt::SolidLine, Qt::RoundCap));
  const double x = box.left() + s / 2;
  p.drawLine(QPointF(x, box.top() + s * 0.36), QPointF(x, box.top() + s * 0.62));
  // The round cap turns a single point into a dot as wide as the pen, 1.76 across for a box of 16.
  p.drawPoint(QPointF(x, box.top() + s * 0.77));
  p.restore();
}

GlyphMark::GlyphMark(Glyph glyph, int size, QColor colour, QWidget* parent)
    : QWidget(parent), glyph_(glyph), colour_(colour) {
  setFixedSize(size, size);
  // Presses go through to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphMark::setGlyph(Glyph glyph, QColor colour) {
  glyph_ = glyph;
  colour_ = colour;
  update();
}

void GlyphMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inner mark takes the window's background colour and so looks cut out of the filled shape.
  const QColor mark = palette().color(QPalette::Window);
  // A widget of 24 gives 1.5, so the circle of radius 8 about (8, 8) fills it exactly.
  const double scale = width() / 16.0;
  switch (glyph_) {
    case Glyph::check:
      p.scale(scale, scale);
      paintCheckCircle(p, QPointF(8, 8), colour_, mark);
      break;
    case Glyph::warning:
      paintWarningTriangle(p, QRectF(rect()), colour_, mark);
      break;
    case Glyph::dashed:
      p.scale(scale, scale);
      p.setPen(QPen(colour_, 1.4, Qt::DashLine));
      p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
      break;
    case Glyph::cross:
      p.scale(scale, scale);
      p.setPen(Qt::NoPen);
      p.setBrush(colour_);
      p.drawEllipse(QPointF(8, 8), 8, 8);
      p.setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
      p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
      break;
    case Glyph::waveform:
      p.scale(scale, scale);
      p.setPen(QPen(colour_, 1.6, Qt::SolidLine, Qt::RoundCap));
      // h is half a bar's height: 6 runs from 2 to 14, before the round caps.
      for (const auto& [x, h] : {std::pair{3.0, 3.0}, {6.0, 6.0}, {9.0, 4.0}, {12.0, 5.5}})
        p.drawLine(QPointF(x, 8 - h), QPointF(x, 8 + h));
      break;
  }
}

}  // namespace klovi::gui::kit
