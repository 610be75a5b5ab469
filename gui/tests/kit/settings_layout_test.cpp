/*
 * Measures the kit's settings widgets after laying them out for real, instead of inspecting how
 * they are built. A typical test puts a widget in a plain window, gives it a fixed geometry, calls
 * showAndExpose, and then reads positions and sizes, so the expected numbers are pixels in the
 * parent's coordinates. The card's look is checked by painting a reference image and comparing
 * pixels. Spinning marks run on a ManualUiClock that moves when the test advances it, which keeps
 * the angles exact. Table-driven cases cover the row heights and the rules that pick a chip's text
 * and tone.
 */
#include "klovi/gui/kit/settings_layout.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::kit {
namespace {

// The leasts climb by 30 from one height to the next: 44, 74, 104. They are lower bounds and not
// exact sizes, because fonts and control heights differ between platforms and may push a row
// further.
TEST(SettingsLayoutTest, RowsAreAtLeastTheirHeightsTallAndEndAtTheTrailingEdge) {
  struct Case {
    RowHeight height;
    int least;
  } cases[] = {{RowHeight::Single, 44}, {RowHeight::Double, 74}, {RowHeight::Triple, 104}};
  for (const Case& c : cases) {
    QWidget window;
    window.resize(600, 200);
    auto* card = new SettingsCard(false, &window);
    card->setGeometry(0, 0, 600, 200);
    auto* button = new QPushButton(QStringLiteral("Choose"));
    // The 216 is the label column's width, the field that the wrapping test below sets to 120.
    // With no info text given, the row has to answer nullptr from info().
    auto* row = new SettingsRow(
        {QStringLiteral("Folder"), std::nullopt, Qt::AlignVCenter, c.height, 216, nullptr}, button);
    card->addRow(row);
    // Geometry is read after this call, since a layout that has not yet been activated leaves its
    // children at default positions.
    testing::showAndExpose(&window);
    EXPECT_GE(row->height(), c.least);
    EXPECT_EQ(row->info(), nullptr);
    // The control ends where the card's 16-point side padding begins.
    EXPECT_EQ(button->mapTo(card, QPoint(button->width(), 0)).x(), 600 - 16);
  }
}

TEST(SettingsLayoutTest, ALongLabelWrapsInsideItsColumnAndMakesTheRowTaller) {
  QWidget window;
  window.resize(600, 300);
  auto* row = new SettingsRow(
      {QStringLiteral("A label long enough that it cannot fit on one line of the column"),
       std::nullopt, Qt::AlignVCenter, RowHeight::Single, 120, nullptr},
      new QPushButton(QStringLiteral("Go")), &window);
  // No layout manages this row, so the test sets its height from the size hint itself. The 600 of
  // width leaves plenty of room, which shows that the wrap comes from the 120-wide column and not
  // from a narrow window.
  row->setGeometry(0, 0, 600, row->sizeHint().height());
  testing::showAndExpose(&window);
  EXPECT_LE(row->label()->width(), 120);
  // 44 is the least height of a Single row, so a hint above it means the wrapped lines were
  // counted.
  EXPECT_GT(row->sizeHint().height(), 44);
}

TEST(SettingsLayoutTest, ASectionShowsItsHeaderOnlyWithATitle) {
  // Clock and presenter are declared before the sections, and locals are destroyed in reverse
  // order, so both outlive the widgets that were given the presenter.
  ManualUiClock clock;
  InfoHintPresenter presenter(clock);
  // Info text and a trailing widget are both supplied here, yet without a title neither a header
  // nor a hint may appear. The title alone decides.
  SettingsSection bare(
      {std::nullopt, QStringLiteral("info"), new QLabel(QStringLiteral("t")), &presenter});
  EXPECT_EQ(bare.header(), nullptr);
  EXPECT_TRUE(bare.findChildren<InfoHint*>().isEmpty());
  SettingsSection titled(
      {QStringLiteral("Destination"), QStringLiteral("Where notes go."), nullptr, &presenter});
  ASSERT_NE(titled.header(), nullptr);
  EXPECT_EQ(titled.findChildren<InfoHint*>().size(), 1);
}

TEST(SettingsLayoutTest, ARuleInsideACardRunsFromBorderToBorder) {
  QWidget window;
  auto* card = new SettingsCard(true, &window);
  card->setGeometry(0, 0, 400, 100);
  card->addRow(new QLabel(QStringLiteral("one")));
  QWidget* rule = card->addRule();
  card->addRow(new QLabel(QStringLiteral("two")));
  testing::showAndExpose(&window);
  // The rule takes none of the side padding that rows get: it starts at 0 and spans the full 400
  // of the card.
  EXPECT_EQ(rule->x(), 0);
  EXPECT_EQ(rule->width(), 400);
  EXPECT_EQ(rule->height(), 1);
}

// A card of any height shows the pixels of one rounded rectangle (radius
// 8, the translucent separator line over the Base fill), corners, sides
// and inside, over whatever lies beneath it.
TEST(SettingsLayoutTest, ACardLooksLikeOneRoundedRectangleAtEverySize) {
  // The sizes aim at the ways a rounded card can go wrong: very tall, odd in both directions, and
  // barely larger than its corners. In the 19-wide case the outline is 18 wide after the
  // half-pixel insets, and two corners of radius 8 leave just 2 of straight edge.
  const QSize sizes[] = {QSize(600, 2000), QSize(300, 120), QSize(41, 23), QSize(20, 20),
                         QSize(19, 300)};
  for (const QSize size : sizes) {
    SCOPED_TRACE(size.width());
    SCOPED_TRACE(size.height());
    SettingsCard card(false);
    card.resize(size);
    // Two backgrounds are needed because the line is translucent and the corner pixels are
    // blended. A card that painted its own guess of the background into the corners could match
    // one colour but not both.
    for (const QColor beneath : {QColor(236, 236, 236), QColor(30, 60, 200)}) {
      // Both images use the same format, so blending rounds alike in each and the comparison can
      // be exact.
      QImage expected(size, QImage::Format_ARGB32_Premultiplied);
      expected.fill(beneath);
      {
        // The inner block ends the painter before the finished image is compared.
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        QColor line = card.palette().color(QPalette::WindowText);
        line.setAlphaF(0.12f);
        p.setPen(QPen(line, 1));
        p.setBrush(card.palette().color(QPalette::Base));
        // A pen 1 wide is centred on its path, so the path is moved in by half a pixel. At a width
        // of 300 it runs from 0.5 to 299.5 and the stroke fills the outermost pixel column;
        // without the shift it would be smeared over the edge and half of it cut off.
        p.drawRoundedRect(QRectF(expected.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      }
      QImage shown(size, QImage::Format_ARGB32_Premultiplied);
      shown.fill(beneath);
      // Empty flags switch off render()'s default of drawing the window background first, which
      // would cover the fill and hide what the corners let through.
      card.render(&shown, QPoint(), QRegion(), QWidget::RenderFlags());
      // Adds one for each pixel that is not identical. There is no tolerance, and a failure prints
      // how many pixels are off.
      int differing = 0;
      for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
          differing += shown.pixel(x, y) != expected.pixel(x, y);
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

// The bare row: items from the leading edge 10 apart, 7 above and below,
// at least its height's content tall, each item at the row's alignment;
// flexible space pushes what follows to the trailing edge, never shrinking
// below its minimum.
TEST(SettingsRowShellTest, ItemsStandTenApartAtTheRowsAlignmentAndSpacePushesToTheEnd) {
  // Double is the case aligned to the top, so it takes the first branch of the position checks
  // below; the other two are centred.
  struct Case {
    RowHeight height;
    Qt::Alignment alignment;
    int least;
  } cases[] = {{RowHeight::Single, Qt::AlignVCenter, 44},
               {RowHeight::Double, Qt::AlignTop, 74},
               {RowHeight::Triple, Qt::AlignVCenter, 104}};
  for (const Case& c : cases) {
    QWidget window;
    window.resize(500, 200);
    auto* row = new SettingsRowShell(c.alignment, c.height, &window);
    auto* label = new QLabel(QStringLiteral("Quick notes go to"));
    auto* menu = new QComboBox;
    menu->addItem(QStringLiteral("Daily note"));
    row->addItem(label);
    // 8 is the space's minimum. In a row 500 wide it grows to take up the slack, which is why the
    // menu ends exactly at 500.
    row->addSpace(8);
    row->addItem(menu);
    row->setGeometry(0, 0, 500, row->sizeHint().height());
    testing::showAndExpose(&window);
    EXPECT_GE(row->height(), c.least);
    EXPECT_EQ(label->x(), 0);
    EXPECT_EQ(menu->x() + menu->width(), 500);
    if (c.alignment == Qt::AlignTop) {
      EXPECT_EQ(label->y(), 7);
      EXPECT_EQ(menu->y(), 7);
    } else {
      // The tolerance of 1 covers integer rounding in QRect::center(). An item 20 tall at y 12 in
      // a row of 44 reports 21, while half the height is 22.
      EXPECT_NEAR(label->geometry().center().y(), row->height() / 2.0, 1.0);
      EXPECT_NEAR(menu->geometry().center().y(), row->height() / 2.0, 1.0);
    }
  }
  // Squeezed, the space keeps its minimum beside the row's 10.
  QWidget window;
  auto* row = new SettingsRowShell(Qt::AlignVCenter, RowHeight::Single, &window);
  auto* first = new QLabel(QStringLiteral("A"));
  auto* second = new QLabel(QStringLiteral("B"));
  row->setLeadingInset(26);
  row->addItem(first);
  row->addSpace(8);
  row->addItem(second);
  // The minimum width leaves no slack, so the flexible space is forced down to its minimum.
  row->setGeometry(0, 0, row->minimumSizeHint().width(), 44);
  testing::showAndExpose(&window);
  EXPECT_EQ(first->x(), 26);
  // The left side of the comparison is the clear gap between the labels. The space adds to the
  // usual distance and does not replace it: 10 + 8 = 18.
  EXPECT_GE(second->x() - (first->x() + first->width()), 10 + 8);
}

TEST(StatusChipTest, ASqueezedChipCutsItsTextAtTheTail) {
  QWidget window;
  auto* chip = new StatusChip(QStringLiteral("Apple Notes has no folders yet. Create one first."),
                              StatusTone::Warning, &window);
  // Half of the ideal width cannot hold the whole sentence, so the chip has to shorten it.
  chip->setGeometry(0, 0, chip->sizeHint().width() / 2, chip->sizeHint().height());
  testing::showAndExpose(&window);
  const QString shown = chip->shownText();
  // 0x2026 is the single ellipsis character, not three full stops.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(chip->fontMetrics().horizontalAdvance(shown), chip->width());
  chip->resize(chip->sizeHint());
  // Shortening affects what is shown and never the stored text, so the full sentence returns once
  // there is room.
  EXPECT_EQ(chip->shownText(), chip->text());
}

TEST(StatusChipTest, AScreenReaderReadsTheChipAsItsTextAlone) {
  StatusChip chip(QStringLiteral("Connected"), StatusTone::Ok);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&chip);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Connected"));
  // With no accessible children, a reader has nothing beside the name to announce, such as the
  // mark or the text a second time.
  EXPECT_EQ(a->childCount(), 0);
}

// A note wins over the needs-work text, and that text counts only when the outcome is Blocked or
// NeedsWork. A satisfied step with just a needs-work text therefore gets no chip. The tone follows
// the outcome alone: Neutral without one, Ok when satisfied, Warning otherwise.
TEST(ProbeRowTest, TheChipFollowsTheNoteThenTheNeedsWorkNote) {
  using O = std::optional<StepOutcome>;
  using T = std::optional<QString>;
  struct Case {
    O outcome;
    T needsWork;
    T note;
    T chipText;
    StatusTone tone;
  } cases[] = {
      {std::nullopt, std::nullopt, QStringLiteral("Looking"), QStringLiteral("Looking"),
       StatusTone::Neutral},
      {StepOutcome::Satisfied, QStringLiteral("Allow it"), std::nullopt, std::nullopt,
       StatusTone::Neutral},
      {StepOutcome::Blocked, QStringLiteral("Allow it"), std::nullopt, QStringLiteral("Allow it"),
       StatusTone::Warning},
      {StepOutcome::NeedsWork, QStringLiteral("Allow it"), std::nullopt, QStringLiteral("Allow it"),
       StatusTone::Warning},
      {StepOutcome::NeedsWork, QStringLiteral("Allow it"), QStringLiteral("Denied"),
       QStringLiteral("Denied"), StatusTone::Warning},
      {StepOutcome::Satisfied, std::nullopt, QStringLiteral("Allowed"), QStringLiteral("Allowed"),
       StatusTone::Ok},
  };
  for (const Case& c : cases) {
    ProbeRow row({QStringLiteral("Microphone"), c.outcome, c.needsWork, c.note});
    // A row with nothing to say has no chip at all, not an empty one. The tone in that table row
    // is never compared.
    if (!c.chipText) {
      EXPECT_EQ(row.chip(), nullptr);
      continue;
    }
    ASSERT_NE(row.chip(), nullptr);
    EXPECT_EQ(row.chip()->text(), *c.chipText);
    EXPECT_EQ(row.chip()->tone(), c.tone);
  }
}

// Busy marks turn clockwise once a second on the kit's clock, and only
// while they are shown; a mark given no clock stands still.
TEST(SpinnerTest, BusyMarksTurnWhileShownAndStopWhenHidden) {
  // Declared before the window, so the clock is still alive when the window destroys the marks
  // that use it.
  ManualUiClock clock;
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* chip = new StatusChip(QStringLiteral("Checking"), StatusTone::Busy, clock);
  auto* row = new ProbeRow(
      {QStringLiteral("Speech model"), std::nullopt, std::nullopt, QStringLiteral("Looking")},
      clock);
  auto* still = new StatusChip(QStringLiteral("Checking"), StatusTone::Busy);
  layout->addWidget(chip);
  layout->addWidget(row);
  layout->addWidget(still);
  testing::showAndExpose(&window);
  // A turn runs evenly from 90 downwards, 90 - 360 * t, so 0.75 s gives -180. At 1.0 s the angle
  // is back at 90 and not at -270, since each turn starts afresh.
  struct Point {
    double at;
    double angle;
  } points[] = {{0.0, 90}, {0.25, 0}, {0.5, -90}, {0.75, -180}, {1.0, 90}};
  double now = 0;
  for (const Point& p : points) {
    // advance() takes a step and not a point in time, hence the difference from the previous
    // entry.
    clock.advance(p.at - now);
    now = p.at;
    EXPECT_NEAR(chip->spinAngle(), p.angle, 1e-6) << "at " << p.at;
    EXPECT_NEAR(row->mark()->spinAngle(), p.angle, 1e-6) << "at " << p.at;
    EXPECT_EQ(still->spinAngle(), 90);
  }
  EXPECT_GT(clock.pending(), 0);
  window.hide();
  // Hiding the window must cancel the marks' callbacks, or hidden widgets would keep the clock
  // busy.
  EXPECT_EQ(clock.pending(), 0);
  // A settled check has no spinner to turn.
  ProbeRow done({QStringLiteral("Microphone"), StepOutcome::Satisfied, std::nullopt,
                 QStringLiteral("Allowed")},
                clock);
  done.show();
  EXPECT_EQ(clock.pending(), 0);
}

TEST(SettingsMetricsTest, PickersKeepTheirWidthAndTheGutterIsAScrollBars) {
  QWidget window;
  window.resize(700, 100);
  auto* layout = new QHBoxLayout(&window);
  auto* model = new QComboBox;
  model->addItems({QStringLiteral("Small"), QStringLiteral("Large, multilingual")});
  auto* language = new QComboBox;
  language->addItems({QStringLiteral("English"), QStringLiteral("Automatic")});
  // Two modes: a number fixes the picker's width, and nullopt keeps it at its own size hint. The
  // layout has 700 to share out, so a picker that could stretch would come out wider than
  // expected.
  SettingsMetrics::fitPicker(model, 300);
  SettingsMetrics::fitPicker(language, std::nullopt);
  layout->addWidget(model);
  layout->addWidget(language);
  testing::showAndExpose(&window);
  EXPECT_EQ(model->width(), 300);
  // Its own ideal width, however much the row offers, and wide enough for
  // its longest entry.
  EXPECT_EQ(language->width(), language->sizeHint().width());
  EXPECT_LT(language->width(), 300);
  EXPECT_GE(language->width(),
            language->fontMetrics().horizontalAdvance(QStringLiteral("Automatic")));

  // A scroll bar's width depends on the platform style, so the expected value comes from a real
  // bar. If that were 15 wide, the content column would be 591 - 15 = 576.
  QScrollBar bar(Qt::Vertical);
  EXPECT_EQ(SettingsMetrics::scrollerGutter(), bar.sizeHint().width());
  EXPECT_EQ(SettingsMetrics::contentColumnWidth(), 591 - bar.sizeHint().width());
}

}  // namespace
}  // namespace klovi::gui::kit
