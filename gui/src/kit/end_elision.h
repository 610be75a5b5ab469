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
// Threading: any thread, one object per thread.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>

namespace klovi::gui::kit {

class EndElision {
 public:
  explicit EndElision(const QFont& font);

  // `text` whole when it fits in `width`, else cut with the ellipsis; ""
  // when not even the ellipsis fits.
  QString cut(const QString& text, int width) const;

 private:
  QFont font_;
  QFontMetricsF metrics_;
  QString ellipsis_;
  qreal ellipsisWidth_;
};

}  // namespace klovi::gui::kit
