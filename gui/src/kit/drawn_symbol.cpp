/*
 * Paints the kit's own icons in black, so they can be coloured afterwards. drawnSymbol chooses a
 * drawing function, scales a painter so that the unit square fills a transparent image, and runs
 * the function once. The functions set their own pens and brushes and may leave the painter turned
 * or in another composition mode, which is harmless only because each image has its own painter.
 */
#include "kit/drawn_symbol.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <array>

namespace klovi::gui::kit {
namespace {

// Every drawing is laid out on a unit square, scaled to the pixels asked
// for; strokes are a tenth of the side or so, as the theme's symbolic icons
// draw theirs at 16 pixels.
QPen stroke(double width) {
  // The width is in unit coordinates and grows with the image: 0.12 is about 1.9 pixels at 16.
  // Round caps add half the width beyond each end, so lines must stop short of the edge.
  return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void close(QPainter& p) {
  p.setPen(stroke(0.12));
  p.drawLine(QPointF(0.24, 0.24), QPointF(0.76, 0.76));
  p.drawLine(QPointF(0.76, 0.24), QPointF(0.24, 0.76));
}

void microphone(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  // The radius is half the width of 0.30, which makes the ends full half circles.
  p.drawRoundedRect(QRectF(0.35, 0.06, 0.30, 0.54), 0.15, 0.15);
  p.setBrush(Qt::NoBrush);
  p.setPen(stroke(0.08));
  QPainterPath cup;
  cup.moveTo(0.22, 0.42);
  // Starts at the left of the circle, (0.22, 0.46), and sweeps counterclockwise through the bottom
  // to the right. The path begins at 0.42, so arcTo first adds a short straight side. The lowest
  // point is at 0.74, where the stem starts.
  cup.arcTo(QRectF(0.22, 0.18, 0.56, 0.56), 180, 180);
  p.drawPath(cup);
  p.drawLine(QPointF(0.5, 0.74), QPointF(0.5, 0.88));
  p.drawLine(QPointF(0.34, 0.9), QPointF(0.66, 0.9));
}

void document(QPainter& p) {
  p.setPen(stroke(0.08));
  QPainterPath page;
  page.moveTo(0.22, 0.08);
  page.lineTo(0.58, 0.08);
  page.lineTo(0.8, 0.3);
  page.lineTo(0.8, 0.92);
  page.lineTo(0.22, 0.92);
  page.closeSubpath();
  p.drawPath(page);
  // Draws the folded corner inside the slanted edge of the page. The temporary array lives until
  // the end of the statement, so data() stays valid for the call.
  p.drawPolyline(std::array{QPointF(0.58, 0.08), QPointF(0.58, 0.3), QPointF(0.8, 0.3)}.data(), 3);
  for (double y : {0.5, 0.63, 0.76}) p.drawLine(QPointF(0.34, y), QPointF(0.68, y));
}

void checklist(QPainter& p) {
  p.setPen(stroke(0.08));
  for (double y : {0.22, 0.5, 0.78}) {
    // The tick is placed around the row's y: it dips 0.07 below the line beside it and ends 0.08
    // above.
    p.drawPolyline(
        std::array{QPointF(0.1, y), QPointF(0.17, y + 0.07), QPointF(0.3, y - 0.08)}.data(), 3);
    p.drawLine(QPointF(0.44, y), QPointF(0.9, y));
  }
}

void waveform(QPainter& p) {
  p.setPen(stroke(0.08));
  constexpr std::array heights{0.2, 0.46, 0.72, 0.52, 0.8, 0.4, 0.2};
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // Seven bars run from x 0.14 to 0.86, each centred on y 0.5. The tallest, 0.8, spans 0.1 to
    // 0.9.
    const double x = 0.14 + 0.12 * static_cast<double>(i);
    p.drawLine(QPointF(x, 0.5 - heights[i] / 2), QPointF(x, 0.5 + heights[i] / 2));
  }
}

void commandPalette(QPainter& p) {
  p.setPen(stroke(0.08));
  p.drawRoundedRect(QRectF(0.08, 0.16, 0.84, 0.68), 0.12, 0.12);
  p.drawPolyline(std::array{QPointF(0.26, 0.37), QPointF(0.39, 0.5), QPointF(0.26, 0.63)}.data(),
                 3);
  p.drawLine(QPointF(0.47, 0.63), QPointF(0.7, 0.63));
}

// A hand whose index finger points up and to the left.
void pointingHand(QPainter& p) {
  // Moving the origin to the centre and back turns the hand about the middle of the square, not
  // its corner. A negative angle turns counterclockwise, leaning the finger left.
  p.translate(0.5, 0.5);
  p.rotate(-20);
  p.translate(-0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  QPainterPath hand;
  hand.addRoundedRect(QRectF(0.34, 0.04, 0.15, 0.56), 0.075, 0.075);  // the index finger
  hand.addRoundedRect(QRectF(0.34, 0.42, 0.42, 0.5), 0.14, 0.14);     // the palm
  hand.addRoundedRect(QRectF(0.47, 0.32, 0.13, 0.3), 0.065, 0.065);   // the middle finger
  hand.addRoundedRect(QRectF(0.6, 0.36, 0.13, 0.28), 0.065, 0.065);   // the ring finger
  hand.addRoundedRect(QRectF(0.16, 0.5, 0.26, 0.13), 0.065, 0.065);   // the thumb
  // The shapes overlap, and the default odd-even rule would leave holes there. Winding fill keeps
  // them solid, and simplified() merges them into one outline.
  hand.setFillRule(Qt::WindingFill);
  p.drawPath(hand.simplified());
}

// A map folded in three, its folds showing as gaps.
void foldedMap(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  QPainterPath sheet;
  sheet.moveTo(0.06, 0.2);
  sheet.lineTo(0.36, 0.08);
  sheet.lineTo(0.64, 0.2);
  sheet.lineTo(0.94, 0.08);
  sheet.lineTo(0.94, 0.8);
  sheet.lineTo(0.64, 0.92);
  sheet.lineTo(0.36, 0.8);
  sheet.lineTo(0.06, 0.92);
  sheet.closeSubpath();
  p.drawPath(sheet);
  // Clear erases to transparent whatever the pen's colour, so the folds must be drawn after the
  // filled sheet. Flat caps end them exactly at its edges.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(QPen(Qt::black, 0.06, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(0.36, 0.08), QPointF(0.36, 0.8));
  p.drawLine(QPointF(0.64, 0.2), QPointF(0.64, 0.92));
}

}  // namespace

QPixmap drawnSymbol(Symbol symbol, int pixels) {
  void (*draw)(QPainter&) = nullptr;
  switch (symbol) {
    case Symbol::Close:
      draw = close;
      break;
    case Symbol::Microphone:
      draw = microphone;
      break;
    case Symbol::Document:
      draw = document;
      break;
    case Symbol::Checklist:
      draw = checklist;
      break;
    case Symbol::Waveform:
      draw = waveform;
      break;
    case Symbol::CommandPalette:
      draw = commandPalette;
      break;
    case Symbol::TryIt:
      draw = pointingHand;
      break;
    case Symbol::Tour:
      draw = foldedMap;
      break;
    default:
      break;
  }
  if (draw == nullptr || pixels < 1) return {};
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(pixels, pixels);
  draw(p);
  // The painter must let go of the image before it is moved away.
  p.end();
  return QPixmap::fromImage(std::move(image));
}

}  // namespace klovi::gui::kit
