// The walkthrough's small drawn marks: the filled check circle of a step
// behind the user and of "Models ready", the warning triangle of a blocked
// step or a failed warm-up, and the small busy spinner of the footer and the
// strip (the record controls' own). Drawn rather than taken from the icon
// theme, so they look the same whatever theme the desktop has.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

#include "home/record_bar_spinner.h"

class QPainter;

namespace klovi::gui::walkthrough::internal {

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

// The record controls' spinner, read by screen readers as "Working".
class BusySpinner : public home::RecordSpinner {
 public:
  explicit BusySpinner(int size, QWidget* parent = nullptr);
};

}  // namespace klovi::gui::walkthrough::internal
