// The kit's glyph line draws a short line as QPainter::drawText draws it,
// from glyphs looked up once per character, and hands drawText any line
// it cannot draw that way.
#include "kit/glyph_line.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace klovi::gui::kit {
namespace {

QImage drawn(qreal ratio, const QFont& font, const QRect& box, const QString& text, bool glyphs) {
  QImage image(QSize(120, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setPen(QColor(40, 60, 80));
  if (glyphs) {
    GlyphLine(font).draw(p, box, text);
  } else {
    p.setFont(font);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
  }
  return image;
}

TEST(GlyphLineTest, DrawsEachLineAsDrawTextDoes) {
  QFont caption = QGuiApplication::font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(12);
  const QString texts[] = {QStringLiteral("9:45 AM"), QStringLiteral("12:00 PM"),
                           QStringLiteral("10:17"),
                           // Wider than its box: clipped as drawText clips it.
                           QStringLiteral("11:59 PM and much more"),
                           // Not all ASCII: drawText draws it.
                           QStringLiteral("9:45 \u5348\u524d"), QString()};
  for (const QFont& font : {caption, fixed}) {
    for (const qreal ratio : {1.0, 2.0}) {
      for (const QRect& box : {QRect(3, 2, 70, 24), QRect(10, 7, 64, 19)}) {
        for (const QString& text : texts) {
          EXPECT_EQ(drawn(ratio, font, box, text, true), drawn(ratio, font, box, text, false))
              << text.toStdString() << " x" << ratio << " in " << font.toString().toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace klovi::gui::kit
