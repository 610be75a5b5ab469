// A template row's drawn heading takes the room its labels took: a
// one-line label of the name (cut, with the "default" chip after it) over
// a wrapped label of the subtitle. The size hint, the minimum and the
// height at each width are those labels' in a column, for short and
// long texts, with and without a subtitle or the chip, also after the
// font changes.
#include "ai/template_row.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "ai/template_heading.h"
#include "kit/elided_label.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::ai {
namespace {

// The row's texts as labels, laid out as the row had them.
struct Labels {
  Labels(const QString& name, const QString& subtitle, bool chip) {
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    auto* title = new kit::ElidedLabel(name, Qt::ElideRight, &host);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameLine->addWidget(title);
    nameLine->addStretch(1);
    if (chip) {
      auto* mark = new kit::StatusChip(QStringLiteral("default"), kit::StatusTone::Neutral, &host);
      mark->setMinimumWidth(mark->sizeHint().width());
      nameLine->insertWidget(1, mark);
    }
    column->addLayout(nameLine);
    if (!subtitle.isEmpty()) {
      caption = new QLabel(subtitle, &host);
      caption->setWordWrap(true);
      column->addWidget(caption);
    }
    layout = column;
  }
  void setFont(const QFont& font) {
    host.setFont(font);
    if (caption == nullptr) return;
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(small);
  }
  QWidget host;
  QLabel* caption = nullptr;
  QLayout* layout = nullptr;
};

TEST(TemplateHeadingTest, ItTakesTheRoomOfItsLabelsAtEveryWidthAndFont) {
  struct Case {
    const char* name;
    QString title;
    QString subtitle;
    bool chip;
  };
  const std::vector<Case> cases = {
      {"short", QStringLiteral("Standup"), QStringLiteral("Yesterday \u00b7 Today"), false},
      {"long and the default",
       QStringLiteral("Weekly planning with the product, design, and engineering leads."),
       QStringLiteral("Summary \u00b7 Decisions \u00b7 Action items \u00b7 Risks and open "
                      "questions \u00b7 +4 more"),
       true},
      {"no subtitle", QStringLiteral("Mine"), QString(), false},
      {"no subtitle, the default", QStringLiteral("Mine"), QString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    TemplateHeading heading(c.title, c.subtitle, host);
    std::unique_ptr<kit::StatusChip> chip;
    if (c.chip) {
      chip = std::make_unique<kit::StatusChip>(QStringLiteral("default"), kit::StatusTone::Neutral,
                                               &host);
      heading.setChip(chip.get());
    }
    QFont font = host.font();
    for (const qreal scale : {1.0, 1.6}) {
      SCOPED_TRACE(scale);
      font.setPointSizeF(host.font().pointSizeF() * scale);
      // Made anew in each font, the labels measure it as made in it; the
      // heading hears of the new font.
      Labels labels(c.title, c.subtitle, c.chip);
      labels.setFont(font);
      host.setFont(font);
      heading.refont();
      EXPECT_EQ(heading.sizeHint(), labels.layout->sizeHint());
      EXPECT_EQ(heading.minimumSize(), labels.layout->minimumSize());
      for (const int width : {60, 140, 260, 400, 900, 140}) {
        EXPECT_EQ(heading.heightForWidth(width), labels.layout->heightForWidth(width)) << width;
      }
    }
  }
}

// Narrower than the name, the name is cut at its end and the chip after
// it keeps its width, inside the heading.
TEST(TemplateHeadingTest, NarrowerThanItsNameTheNameIsCutAndTheChipKeepsItsWidth) {
  const QString name = QStringLiteral("Weekly planning with the product and design leads");
  QWidget host;
  TemplateHeading heading(name, QStringLiteral("Summary \u00b7 Decisions"), host);
  kit::StatusChip chip(QStringLiteral("default"), kit::StatusTone::Neutral, &host);
  heading.setChip(&chip);
  const QRect room(10, 4, heading.sizeHint().width() / 2, 60);
  heading.setGeometry(room);
  EXPECT_TRUE(heading.shownName().endsWith(QString::fromUtf8("\u2026")))
      << heading.shownName().toStdString();
  EXPECT_EQ(chip.width(), chip.sizeHint().width());
  EXPECT_LE(heading.nameRect().right() + 6, chip.geometry().left());
  EXPECT_LE(chip.geometry().right(), room.right());
  EXPECT_TRUE(room.contains(heading.subtitleRect()));
  heading.setGeometry(QRect(10, 4, heading.sizeHint().width(), 60));
  EXPECT_EQ(heading.shownName(), name);
}

}  // namespace
}  // namespace klovi::gui::ai
