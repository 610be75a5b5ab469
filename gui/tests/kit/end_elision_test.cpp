// The kit's end elision cuts a line where QFontMetrics::elidedText cuts it:
// from its characters' own widths for plain text, by Qt for any other.
#include "kit/end_elision.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <cstdlib>
#include <string>

namespace klovi::gui::kit {
namespace {

QFont sized(QFont font, int pixels, bool bold, bool italic) {
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

const QString kTexts[] = {
    QStringLiteral("Ask Dana whether the venue holds forty people"),
    QStringLiteral("note 4321 about the quarterly plan and its owners"),
    QStringLiteral("caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u2014 \u201cthe\u201d plan"),
    QStringLiteral("trailing spaces   "),
    QStringLiteral("ab"),
    QStringLiteral("Wi"),
    QStringLiteral("x"),
    QString(),
};

// Every width from below nothing to past the whole text.
template <typename Check>
void atEveryWidth(const QFont& font, Check check) {
  const EndElision elision(font);
  const QFontMetrics metrics(font);
  for (const QString& text : kTexts) {
    const int whole = metrics.horizontalAdvance(text);
    for (int width = -1; width <= whole + 4; ++width) {
      check(text, width, elision.cut(text, width), metrics.elidedText(text, Qt::ElideRight, width));
    }
  }
}

TEST(EndElisionTest, WithoutKerningItCutsEachLineWhereQtCutsIt) {
  // A fixed-pitch font has no kerning: the characters' own widths add up
  // to the shaped width.
  atEveryWidth(sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 12, false, false),
               [](const QString& text, int width, const QString& cut, const QString& qt) {
                 EXPECT_EQ(cut, qt) << text.toStdString() << " at " << width;
               });
}

TEST(EndElisionTest, WithKerningItCutsWhereQtDoesOrOneCharacterAway) {
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  for (const QFont& font : {sized(general, 13, false, false), sized(general, 11, true, false),
                            sized(general, 13, false, true)}) {
    const QFontMetrics metrics(font);
    atEveryWidth(font, [&](const QString& text, int width, const QString& cut, const QString& qt) {
      const std::string where = text.toStdString() + " at " + std::to_string(width) + " in " +
                                font.toString().toStdString();
      if (cut == qt) return;
      // Only a cut line can differ, by one character, and what is shown
      // still fits.
      EXPECT_NE(cut, text) << where;
      EXPECT_NE(qt, text) << where;
      EXPECT_EQ(std::abs(cut.size() - qt.size()), 1) << where;
      EXPECT_LE(metrics.horizontalAdvance(cut), width + 1) << where;
    });
  }
}

TEST(EndElisionTest, TextQtMustShapeToCutIsCutByQt) {
  const QFont font = sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), 13, false, false);
  const EndElision elision(font);
  const QFontMetrics metrics(font);
  const QString texts[] = {
      QStringLiteral("a tab\there and the rest of the line"),
      QStringLiteral("combining e\u0301 marks in a longer line"),
      QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd and some more words"),
      QStringLiteral("an emoji \U0001F600 in a longer line of text"),
  };
  for (const QString& text : texts) {
    for (const int width : {0, 20, 60, 120, 400}) {
      EXPECT_EQ(elision.cut(text, width), metrics.elidedText(text, Qt::ElideRight, width))
          << text.toStdString() << " at " << width;
    }
  }
}

}  // namespace
}  // namespace klovi::gui::kit
