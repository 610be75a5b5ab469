#include "kit/elided_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QString>

namespace klovi::gui::kit {
namespace {

// A label laid out at the width it asked for shows its whole text, at any
// size of the font (the elider's own measure comes out a fraction wider
// than the advance the size hint gives); at half of it the text is cut,
// and the accessible name stays whole.
TEST(ElidedLabelTest, AtItsSizeHintTheWholeTextShowsAndAtHalfItIsCut) {
  for (const char* text : {"Sales discovery", "Interview / user research", "Weekly sync", "Standup",
                           "Journal / dictation"}) {
    for (const qreal points : {8.5, 9.0, 10.0, 11.5, 13.0}) {
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(points));
      ElidedLabel label(QString::fromUtf8(text), Qt::ElideRight);
      QFont font = label.font();
      font.setPointSizeF(points);
      label.setFont(font);
      label.show();  // a shown label hears each resize at once
      label.resize(label.sizeHint());
      EXPECT_EQ(label.shownText().toStdString(), text);
      label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
      EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();
      EXPECT_EQ(label.accessibleName().toStdString(), text);
    }
  }
}

}  // namespace
}  // namespace klovi::gui::kit
