// kit::GlyphLine: a short line of printable ASCII (a time, a count) drawn
// from glyphs looked up once per character, at the left of its box and
// centred on its height as QPainter::drawText places it. drawText shapes
// its text anew at every paint; a list that draws a time in each row
// draws the same few characters over and over. The characters' own
// advances place them, which leaves out kerning between them; a text with
// any other character, or one the font itself lacks, is drawn by
// QPainter::drawText.
//
// Threading: one thread at a time (it keeps the glyphs it has looked up).
#pragma once

#include <QFont>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <array>

class QPainter;

namespace klovi::gui::kit {

class GlyphLine {
 public:
  explicit GlyphLine(const QFont& font);

  // Draws `text` with the painter's pen, clipped to `box` where it is wider.
  void draw(QPainter& painter, const QRect& box, const QString& text) const;

 private:
  struct Glyph {
    bool looked = false;
    bool found = false;
    quint32 index = 0;
    qreal advance = 0;
  };
  const Glyph& glyph(char16_t c) const;

  QFont font_;
  QRawFont raw_;
  mutable std::array<Glyph, 0x7f> glyphs_{};
};

}  // namespace klovi::gui::kit
