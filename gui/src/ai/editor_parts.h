// The template editor's small parts:
//   ProblemLines: the problem messages of one field, one line each, in
//     small red text that wraps; with `marked`, each line after a warning
//     triangle. Hidden while it has none; each line is read by its text.
//   GlyphButton: a small borderless button drawn as one painted glyph
//     (plus, up and down arrows, trash can) in the text colour, read by its
//     accessible name; with a text, glyph and text in a bordered button.
//     Tab onto it shows the focus ring.
//   Glyph: the painted marks; also used before a text (the clock of the
//     preview's availability line).
//   CaptionLine: a mark (a glyph or the kit's warning) before a caption
//     text that wraps, read by its text.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "klovi/gui/kit/focus_ring.h"

class QVBoxLayout;

namespace klovi::gui::ai {

enum class Glyph { Plus, Up, Down, Trash, Clock, Warning };

// Paints `glyph` into `box` in `colour` (Warning: the kit's own mark).
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour);

// The caption size of the editor's small texts, from `base`.
QFont captionFont(const QFont& base);

class ProblemLines : public QWidget {
 public:
  explicit ProblemLines(bool marked, QWidget* parent = nullptr);
  void setMessages(const std::vector<std::string>& messages);
  QStringList messages() const;

 private:
  bool marked_;
  QVBoxLayout* column_;
  QStringList messages_;
};

class GlyphButton : public QAbstractButton {
 public:
  // With a text, the glyph stands before it (a small bordered button).
  GlyphButton(Glyph glyph, const QString& name, const QString& text = {},
              QWidget* parent = nullptr);
  bool showsFocusRing() const { return ring_.shows(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Glyph glyph_;
  kit::FocusRing ring_;
};

class CaptionLine : public QWidget {
 public:
  CaptionLine(Glyph glyph, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;
  // The text's colour; the mark's too unless it is the warning.
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  QLabel* label_;
  QColor colour_;
};

}  // namespace klovi::gui::ai
