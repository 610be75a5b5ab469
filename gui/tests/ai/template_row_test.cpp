// A template row's drawn heading takes the room its labels took: a
// one-line label of the name (cut, with the "default" chip after it, or
// under it where the two do not fit side by side) over a wrapped label of
// the subtitle. The size hint, the minimum and the
// height at each width are those labels' in a column, for short and
// long texts, with and without a subtitle or the chip, also after the
// font changes.
#include "ai/template_row.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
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

// The row's texts as labels, laid out as the row had them: the chip after
// the name, or on a line of its own under it.
struct Labels {
  Labels(const QString& name, const QString& subtitle, bool chip, bool chipUnder = false) {
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    title = new kit::ElidedLabel(name, Qt::ElideRight, &host);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameLine->addWidget(title);
    nameLine->addStretch(1);
    column->addLayout(nameLine);
    if (chip) {
      mark = new kit::StatusChip(QStringLiteral("default"), kit::StatusTone::Neutral, &host);
      mark->setMinimumWidth(mark->sizeHint().width());
      if (chipUnder) {
        column->addWidget(mark, 0, Qt::AlignLeft);
      } else {
        nameLine->insertWidget(1, mark);
      }
    }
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
  QLabel* title = nullptr;
  kit::StatusChip* mark = nullptr;
  QLabel* caption = nullptr;
  QLayout* layout = nullptr;
};

// A layout's height at `width`, whether or not it follows the width.
int heightAt(const QLayoutItem& item, int width) {
  return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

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
      Labels under(c.title, c.subtitle, c.chip, true);
      under.setFont(font);
      host.setFont(font);
      heading.refont();
      EXPECT_EQ(heading.sizeHint(), labels.layout->sizeHint());
      EXPECT_EQ(heading.minimumSize(), labels.layout->minimumSize());
      for (const int width : {60, 140, 260, 400, 900, 140}) {
        // The chip goes under the name where the whole name and it do not
        // fit side by side.
        const bool beside =
            !c.chip ||
            labels.title->sizeHint().width() + 6 + labels.mark->sizeHint().width() <= width;
        EXPECT_EQ(heightAt(heading, width), heightAt(*(beside ? labels : under).layout, width))
            << width;
      }
    }
  }
}

// The chip keeps its width and never takes the name's room: too narrow
// for both on one line, it stands under the name, which is whole when it
// alone fits and cut at its end only when it alone is wider. Wide enough,
// the chip is after the name.
TEST(TemplateHeadingTest, TooNarrowForTheNameAndTheChipTheChipGoesUnderTheName) {
  struct Case {
    const char* name;
    QString title;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"a short name", QStringLiteral("Weekly sync"), false},
      {"a long name", QStringLiteral("Weekly planning with the product and design leads"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    TemplateHeading heading(c.title, QStringLiteral("Summary \u00b7 Decisions"), host);
    kit::StatusChip chip(QStringLiteral("default"), kit::StatusTone::Neutral, &host);
    heading.setChip(&chip);
    const int nameWidth = QFontMetrics(host.font()).horizontalAdvance(c.title);
    const int width = c.cut ? nameWidth / 2 : nameWidth + 6 + chip.sizeHint().width() / 2;
    const QRect room(10, 4, width, heading.heightForWidth(width));
    heading.setGeometry(room);
    EXPECT_EQ(heading.shownName() == c.title, !c.cut) << heading.shownName().toStdString();
    if (c.cut) {
      EXPECT_TRUE(heading.shownName().endsWith(QString::fromUtf8("\u2026")));
    }
    EXPECT_EQ(chip.size(), chip.sizeHint());
    EXPECT_EQ(chip.geometry().left(), room.left());
    EXPECT_GE(chip.geometry().top(), heading.nameRect().bottom() + 1);
    EXPECT_GE(heading.subtitleRect().top(), chip.geometry().bottom() + 1);
    EXPECT_TRUE(room.contains(heading.nameRect()));
    EXPECT_TRUE(room.contains(chip.geometry()));
    EXPECT_TRUE(room.contains(heading.subtitleRect()));

    heading.setGeometry(QRect(10, 4, heading.sizeHint().width(), 60));
    EXPECT_EQ(heading.shownName(), c.title);
    EXPECT_LE(heading.nameRect().right() + 6, chip.geometry().left());
    EXPECT_EQ(chip.geometry().top(), 4);
  }
}

}  // namespace
}  // namespace klovi::gui::ai
