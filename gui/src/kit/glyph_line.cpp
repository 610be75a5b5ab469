/*
 * Draws one line of text from glyph indexes and advances cached per character. draw collects the
 * whole run first and paints it in one call. A character that cannot be served from the cache
 * sends the entire text to drawText instead, so the two ways never mix in one line.
 */
#include "kit/glyph_line.h"

#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPointF>

namespace klovi::gui::kit {

GlyphLine::GlyphLine(const QFont& font) : font_(font), raw_(QRawFont::fromFont(font)) {}

const GlyphLine::Glyph& GlyphLine::glyph(char16_t c) const {
  Glyph& g = glyphs_[c];
  if (g.looked) return g;
  // Set before the checks, so a character the font lacks is remembered as not found and not looked
  // up again.
  g.looked = true;
  if (!raw_.isValid() || !raw_.supportsCharacter(QChar(c))) return g;
  const QList<quint32> indexes = raw_.glyphIndexesForString(QString(QChar(c)));
  if (indexes.size() != 1 || indexes.front() == 0) return g;
  const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes);
  if (advances.size() != 1) return g;
  g.found = true;
  g.index = indexes.front();
  g.advance = advances.front().x();
  return g;
}

void GlyphLine::draw(QPainter& painter, const QRect& box, const QString& text) const {
  if (text.isEmpty()) return;
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(text.size());
  positions.reserve(text.size());
  // The baseline where drawText puts it: the line, its ascent and descent
  // tall, centred in the box.
  const qreal baseline = (box.height() - (raw_.ascent() + raw_.descent())) / 2 + raw_.ascent();
  qreal x = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // The range test also keeps the index inside the 0x7f entries of glyphs_.
    const Glyph* g = u >= 0x20 && u < 0x7f ? &glyph(u) : nullptr;
    if (g == nullptr || !g->found) {
      painter.setFont(font_);
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
      return;
    }
    indexes.push_back(g->index);
    positions.push_back(QPointF(x, baseline));
    x += g->advance;
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  // x is now the sum of the advances; the painter's state is saved only when a clip is needed.
  const bool clip = x > box.width();
  if (clip) {
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
  }
  painter.drawGlyphRun(box.topLeft(), run);
  if (clip) painter.restore();
}

}  // namespace klovi::gui::kit
