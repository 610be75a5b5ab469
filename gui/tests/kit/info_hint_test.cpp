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

}  // namespace
}  // namespace klovi::gui::kit
