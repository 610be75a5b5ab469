#include "kit/end_elision.h"

#include <QFontMetrics>
#include <QRawFont>
#include <algorithm>

namespace klovi::gui::kit {

namespace {

bool plainCharacters(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= 0x20 && u < 0x7f) || (u >= 0xa0 && u < 0x300) || (u >= 0x2010 && u < 0x2027)))
      return false;
  }
  return true;
}

}  // namespace

EndElision::EndElision(const QFont& font)
    : font_(font),
      metrics_(font),
      // The ellipsis character when the font itself has it, else three
      // dots, as Qt's elision chooses.
      ellipsis_(QRawFont::fromFont(font).supportsCharacter(QChar(0x2026)) ? QString(QChar(0x2026))
                                                                          : QStringLiteral("...")),
      ellipsisWidth_(metrics_.horizontalAdvance(ellipsis_)) {
  advances_.fill(-1);
}

qreal EndElision::advance(QChar c) const {
  const char16_t u = c.unicode();
  if (u >= kKept) return metrics_.horizontalAdvance(c);
  qreal& kept = advances_[u];
  if (kept < 0) kept = metrics_.horizontalAdvance(c);
  return kept;
}

QString EndElision::cut(const QString& text, int width) const {
  if (text.size() <= 1) return text;
  if (!plainCharacters(text)) {
    return QFontMetrics(font_).elidedText(text, Qt::ElideRight, width);
  }
  const qreal available = width - ellipsisWidth_;
  qreal sum = 0;
  qsizetype kept = -1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    sum += advance(text[i]);
    // Qt keeps the characters before the first whose end reaches the
    // width left beside the ellipsis, and at most all but the last.
    if (kept < 0 && sum >= available) kept = std::min(i, text.size() - 1);
    if (sum > width) break;
  }
  if (sum <= width) return text;
  if (available < 0) return {};
  return text.first(kept) + ellipsis_;
}

}  // namespace klovi::gui::kit
