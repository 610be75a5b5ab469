// kit::EndElision: a one-line text cut at its end with an ellipsis to a
// width, as QFontMetrics::elidedText(text, Qt::ElideRight, width) cuts it,
// for a list that cuts a line for each of its rows at every paint. Qt's
// measure shapes the whole text before the shorter text drawn is shaped
// again; a text of plain characters (each a grapheme of its own, none
// right to left, no tab, control or combining mark) is measured instead by
// its characters' own widths, which leaves out kerning: a few hundredths
// of a pixel, which can move the cut by a character. Any other text is cut
// by Qt.
//
// Threading: one thread at a time (it keeps the widths it has asked).
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <array>

namespace klovi::gui::kit {

class EndElision {
 public:
  explicit EndElision(const QFont& font);

  // `text` whole when it fits in `width`, else cut with the ellipsis; ""
  // when not even the ellipsis fits.
  QString cut(const QString& text, int width) const;

 private:
  // The widths of the characters below U+0300, asked of the font once
  // each: a list cuts the same letters row after row.
  static constexpr char16_t kKept = 0x300;
  qreal advance(QChar c) const;

  QFont font_;
  QFontMetricsF metrics_;
  QString ellipsis_;
  qreal ellipsisWidth_;
  mutable std::array<qreal, kKept> advances_;
};

}  // namespace klovi::gui::kit
