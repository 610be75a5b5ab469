#include "klovi/gui/kit/info_hint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

// Two hints with the same text and a label away from both, in one window,
// on one presenter.
class InfoHintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(300, 120);
    first_ = new InfoHint(QStringLiteral("Where notes go."), presenter_, &window_);
    first_->move(10, 10);
    second_ = new InfoHint(QStringLiteral("Where notes go."), presenter_, &window_);
    second_->move(60, 10);
    testing::showAndExpose(&window_);
  }

  bool panelOpen(InfoHint* hint) { return hint->panel() && hint->panel()->isVisible(); }

  ManualUiClock clock_;
  InfoHintPresenter presenter_{clock_};
  QWidget window_;
  InfoHint* first_;
  InfoHint* second_;
};

TEST_F(InfoHintFixture, OpeningASecondHintClosesTheFirst) {
  EXPECT_EQ(first_->accessibleName(), QStringLiteral("Info"));
  EXPECT_EQ(first_->accessibleDescription(), QStringLiteral("Where notes go."));
  QTest::mouseClick(first_, Qt::LeftButton);
  EXPECT_TRUE(panelOpen(first_));
  // The press lands outside the open panel: the panel closes and the press
  // goes on to the second button, which opens its own.
  QTest::mouseClick(second_, Qt::LeftButton);
  EXPECT_FALSE(panelOpen(first_));
  EXPECT_TRUE(presenter_.isOpen(second_->id()));
  EXPECT_FALSE(presenter_.isOpen(first_->id()));
}

TEST_F(InfoHintFixture, ThePresenterKeepsADismissedHintShutForUnderTwoSeconds) {
  struct Case {
    double after;
    bool opens;
  } cases[] = {{0.0, false}, {1.99, false}, {2.0, true}, {5.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    presenter_.activate(first_->id());
    ASSERT_TRUE(presenter_.isOpen(first_->id()));
    presenter_.dismissed(first_->id(), /*pointerWasOnTheHint=*/true);
    clock_.advance(c.after);
    presenter_.activate(first_->id());
    EXPECT_EQ(presenter_.isOpen(first_->id()), c.opens);
    presenter_.closeExplicitly(first_->id());
  }
  // Dismissed with the pointer elsewhere: the next press opens at once.
  presenter_.activate(first_->id());
  presenter_.dismissed(first_->id(), false);
  presenter_.activate(first_->id());
  EXPECT_TRUE(presenter_.isOpen(first_->id()));
}

TEST_F(InfoHintFixture, EscapeClosesAndLeavesNoRememberedClose) {
  QTest::mouseClick(first_, Qt::LeftButton);
  ASSERT_TRUE(panelOpen(first_));
  QTest::keyClick(first_->panel(), Qt::Key_Escape);
  EXPECT_FALSE(presenter_.isOpen(first_->id()));
  presenter_.activate(first_->id());
  EXPECT_TRUE(presenter_.isOpen(first_->id()));
}

TEST_F(InfoHintFixture, TabShowsTheRingAClickDoesNot) {
  QTest::mouseClick(first_, Qt::LeftButton);
  presenter_.closeExplicitly(first_->id());
  EXPECT_TRUE(first_->hasFocus());
  EXPECT_FALSE(first_->showsFocusRing());
  QTest::keyClick(first_, Qt::Key_Tab);
  ASSERT_TRUE(second_->hasFocus());
  EXPECT_TRUE(second_->showsFocusRing());
  EXPECT_FALSE(first_->showsFocusRing());
}

// The panel hangs from the button's bottom edge and opens toward the
// trailing side, kept inside the window: moved left only at the window's
// trailing edge, above the button only when there is no room below.
TEST(InfoHintPanelTest, ThePanelOpensBelowTowardTheTrailingSideInsideTheWindow) {
  const QRect window(100, 50, 860, 760);
  const QSize panel(262, 60);
  struct Case {
    QRect button;
    QPoint at;
  } cases[] = {
      {{420, 100, 25, 25}, {420, 125}},  // room on both sides: its leading edge
      {{130, 100, 25, 25}, {130, 125}},  // near the leading edge: never left of it
      {{900, 100, 25, 25}, {698, 125}},  // near the trailing edge: moved left
      {{420, 770, 25, 25}, {420, 710}},  // near the bottom: above the button
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InfoHint::panelPosition(c.button, panel, window), c.at) << c.button.x();
  }
}

TEST_F(InfoHintFixture, AnOpenPanelLiesInsideItsWindowUnderItsButton) {
  auto* right = new InfoHint(QStringLiteral("A longer hint that wraps onto a second line."),
                             presenter_, &window_);
  right->move(260, 10);
  right->show();
  for (InfoHint* hint : {first_, right}) {
    QTest::mouseClick(hint, Qt::LeftButton);
    ASSERT_TRUE(panelOpen(hint));
    const QRect panel = hint->panel()->frameGeometry();
    const QRect frame(window_.mapToGlobal(QPoint(0, 0)), window_.size());
    EXPECT_TRUE(frame.contains(panel)) << panel.x() << "," << panel.y();
    EXPECT_EQ(panel.top(), hint->mapToGlobal(QPoint(0, hint->height())).y());
    EXPECT_GE(panel.left(), frame.left());
    presenter_.closeExplicitly(hint->id());
  }
}

}  // namespace
}  // namespace klovi::gui::kit
