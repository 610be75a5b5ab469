// kit::GlyphMark and the marks it draws: the filled check circle of a step
// behind the user and of "Models ready", the warning triangle of a blocked
// step or a failed warm-up, a dashed circle, a cross in a circle and a
// waveform. Drawn rather than taken from the icon theme, so they look the
// same whatever theme the desktop has.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace klovi::gui::kit {

// A check circle of radius 8 about `centre`; the mark in `mark`.
void paintCheckCircle(QPainter& p, QPointF centre, const QColor& fill, const QColor& mark);
// A warning triangle filling `box` (a square), the exclamation mark in `mark`.
void paintWarningTriangle(QPainter& p, QRectF box, const QColor& fill, const QColor& mark);

// The marks a GlyphMark draws: the check circle, the warning triangle, a
// dashed circle (not checked yet), a cross in a circle (needs attention)
// and three bars of a waveform (a capture runs).
enum class Glyph { check, warning, dashed, cross, waveform };

// One mark in a square box of `size`, in `colour`.
class GlyphMark : public QWidget {
 public:
  GlyphMark(Glyph glyph, int size, QColor colour, QWidget* parent = nullptr);
  void setGlyph(Glyph glyph, QColor colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  QColor colour_;
};

}  // namespace klovi::gui::kit
