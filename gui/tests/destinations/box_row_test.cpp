// The destination block's rows line up under its "Save to" row: a box
// row's label column starts 26 in and is 190 wide, so its control lines up
// with a row whose label column is the indent and the column together; a
// box status row's chip starts at the same indent and, in a narrow row,
// cuts its text at the tail while its tooltip and a screen reader keep the
// whole of it.
#include "klovi/gui/destinations/box_row.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::destinations {
namespace {

TEST(BoxRowTest, BoxRowsSitIndentedAndTheirControlsLineUpWithAlignedRows) {
  kit::ManualUiClock clock;
  kit::InfoHintPresenter hints(clock);
  QWidget window;
  window.resize(600, 300);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* saveTo = new kit::SettingsRow({QStringLiteral("Save to"), std::nullopt, Qt::AlignVCenter,
                                       kit::RowHeight::Single, kAlignedLabelWidth, nullptr},
                                      new QPushButton(QStringLiteral("Markdown folder")));
  auto* folder = new BoxRow({QStringLiteral("Folder"), QStringLiteral("Where the notes go."),
                             kit::RowHeight::Single, &hints},
                            new QPushButton(QStringLiteral("Choose folder")));
  column->addWidget(saveTo);
  column->addWidget(folder);
  column->addStretch(1);
  klovi::gui::testing::showAndExpose(&window);
  EXPECT_EQ(folder->label()->mapTo(&window, QPoint()).x(), kBoxIndent);
  EXPECT_EQ(saveTo->label()->mapTo(&window, QPoint()).x(), 0);
  ASSERT_NE(folder->info(), nullptr);
  EXPECT_GE(folder->height(), 44);
  // Both controls end at the row's trailing edge, and the box row's label
  // column ends where the aligned row's does.
  EXPECT_EQ(folder->trailing()->mapTo(&window, QPoint(folder->trailing()->width(), 0)).x(), 600);
  EXPECT_EQ(saveTo->trailing()->mapTo(&window, QPoint(saveTo->trailing()->width(), 0)).x(), 600);
  EXPECT_EQ(folder->label()->parentWidget()->mapTo(&window, QPoint()).x() +
                folder->label()->parentWidget()->width(),
            kAlignedLabelWidth);
}

TEST(BoxRowTest, AStatusRowCutsItsChipAtTheTailAndKeepsTheWholeTextForReaders) {
  const QString text = QStringLiteral(
      "The folder you chose is no longer in Apple Notes. Choose another from the "
      "\u201cFolder\u201d "
      "menu.");
  QWidget window;
  auto* row = new BoxStatusRow(text, kit::StatusTone::Warning, &window);
  row->setGeometry(0, 0, 300, row->sizeHint().height());
  klovi::gui::testing::showAndExpose(&window);
  kit::StatusChip* chip = row->chip();
  EXPECT_EQ(chip->mapTo(&window, QPoint()).x(), kBoxIndent);
  EXPECT_LE(chip->mapTo(&window, QPoint(chip->width(), 0)).x(), 300);
  EXPECT_TRUE(chip->shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(chip->toolTip(), text);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(chip);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), text);
  EXPECT_GE(row->height(), 44);
}

}  // namespace
}  // namespace klovi::gui::destinations
