/*
 * Supplies the kit's fixed colours and the text colours it derives from a caller's palette.
 * Colours written as hex text go through colorFromText, which returns the caller's fallback when
 * it can read no digits.
 */
#include "klovi/gui/kit/brand.h"

namespace klovi::gui::kit {
namespace {

// Returns -1 for anything but a hex digit, which is what ends the reading loop in colorFromText.
int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

QColor Brand::ember() { return colorFromText(QStringLiteral("#d4795f"), Qt::gray); }
QColor Brand::onEmber() { return colorFromText(QStringLiteral("#1a1a1a"), Qt::gray); }

QColor Brand::warningText(const QPalette& palette) {
  const bool dark = palette.color(QPalette::Window).lightness() < 128;
  return colorFromText(dark ? QStringLiteral("#ffb972") : QStringLiteral("#9c4400"),
                       secondary(palette));
}

QColor Brand::systemGreen() { return QColor(52, 199, 89); }
QColor Brand::systemOrange() { return QColor(255, 149, 0); }

QColor Brand::secondary(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.55f);
  return c;
}

// The Disabled group keeps its colour, so disabled text is not faded further.
QPalette Brand::secondaryText(QPalette palette) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    QColor c = palette.color(group, QPalette::WindowText);
    c.setAlphaF(0.55f);
    palette.setColor(group, QPalette::WindowText, c);
  }
  return palette;
}

QColor Brand::colorFromText(const QString& text, const QColor& fallback) {
  if (text.size() != 7 || text[0] != u'#') return fallback;
  const QString digits = text.mid(1);
  qsizetype i = 0;
  while (i < digits.size() && digits[i].isSpace()) ++i;
  // A "0x" prefix is skipped only when a digit follows it, as a scanner does.
  if (i + 2 < digits.size() && digits[i] == u'0' &&
      (digits[i + 1] == u'x' || digits[i + 1] == u'X') && hexDigit(digits[i + 2]) >= 0) {
    i += 2;
  }
  // "#d4795f" gives 212, 121, 95. Reading stops at the first other character, so "#12zz99" yields
  // 0x12, which is 0, 0, 18. Six digits at most means 24 bits, so the value cannot overflow.
  unsigned value = 0;
  int read = 0;
  for (; i < digits.size() && hexDigit(digits[i]) >= 0; ++i, ++read) {
    value = value * 16 + static_cast<unsigned>(hexDigit(digits[i]));
  }
  if (read == 0) return fallback;
  return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

}  // namespace klovi::gui::kit
