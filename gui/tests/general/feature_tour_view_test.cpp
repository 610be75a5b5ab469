// The feature tour's sheet over a real model under a temporary home, shown
// by the main window over the walkthrough: the cards turn with Next and
// Back, each shown card is marked seen in the user defaults, Escape closes
// without marking more, Done and "Maybe later" hide the offer for good.
#include "klovi/gui/general/feature_tour_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/general/feature_tour_offer.h"
#include "support/shell_home.h"

namespace klovi::gui::general {
namespace {

class FeatureTourViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<app::AppModel>(home_.seams());
    window_ = std::make_unique<app::MainWindow>(*model_);
    gui::testing::showAndExpose(window_.get());
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
  }
  FeatureTourView* open() {
    model_->openTour();
    auto* tour = qobject_cast<FeatureTourView*>(window_->sheet());
    if (tour != nullptr) (void)QTest::qWaitForWindowExposed(tour);
    return tour;
  }
  std::string idAt(std::size_t i) const { return model_->tourSteps().at(i).id; }
  static bool showsTitle(QWidget& tour, const std::string& title) {
    for (QLabel* label : tour.findChildren<QLabel*>())
      if (label->isVisibleTo(&tour) && label->text() == QString::fromStdString(title)) return true;
    return false;
  }
  static QPushButton* button(QWidget& tour, const char* name) {
    return static_cast<QPushButton*>(
        gui::testing::findByAccessibleName(&tour, QString::fromUtf8(name)));
  }

  app::testing::ShellHome home_;
  std::unique_ptr<app::AppModel> model_;
  std::unique_ptr<app::MainWindow> window_;
};

TEST_F(FeatureTourViewTest, CardsTurnWithNextAndBackAndEachShownCardIsSeenOnce) {
  FeatureTourView* tour = open();
  ASSERT_NE(tour, nullptr);
  const auto& steps = model_->tourSteps();
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(tour->size(), QSize(560, 460));
  EXPECT_TRUE(showsTitle(*tour, steps[0].title));
  EXPECT_EQ(model_->tourSeenStepIDs(), std::set<std::string>{idAt(0)});
  EXPECT_FALSE(button(*tour, "Back")->isVisible());
  EXPECT_EQ(tour->primary()->text(), QStringLiteral("Next"));

  QTest::keyClick(tour, Qt::Key_Return);  // Next
  EXPECT_EQ(tour->index(), 1);
  QTest::mouseClick(tour->primary(), Qt::LeftButton);
  EXPECT_EQ(tour->index(), 2);
  QTest::mouseClick(button(*tour, "Back"), Qt::LeftButton);
  EXPECT_EQ(tour->index(), 1);
  EXPECT_TRUE(showsTitle(*tour, steps[1].title));
  QTest::mouseClick(tour->primary(), Qt::LeftButton);
  EXPECT_EQ(model_->tourSeenStepIDs(), (std::set<std::string>{idAt(0), idAt(1), idAt(2)}));
  QCoreApplication::sendPostedEvents();
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(tour->grab().save(dir + "/tour_card.png"));

  // Escape closes; the marks stay, the rest stays unseen, the offer too.
  QTest::keyClick(tour, Qt::Key_Escape);
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
  EXPECT_EQ(model_->tourSeenStepIDs().size(), 3u);
  if (steps.size() > 3) {
    EXPECT_TRUE(model_->tourHasUnseenSteps());
  }

  // Reopening starts on the first card again.
  FeatureTourView* again = open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->index(), 0);
  EXPECT_TRUE(showsTitle(*again, model_->tourSteps()[0].title));
}

// Return goes to the button that has the keyboard: on Back it turns back.
TEST_F(FeatureTourViewTest, ReturnOnTheFocusedBackTurnsBack) {
  FeatureTourView* tour = open();
  ASSERT_NE(tour, nullptr);
  QTest::mouseClick(tour->primary(), Qt::LeftButton);
  QTest::mouseClick(tour->primary(), Qt::LeftButton);
  ASSERT_EQ(tour->index(), 2);
  QPushButton* back = button(*tour, "Back");
  back->setFocus(Qt::TabFocusReason);
  QTest::keyClick(back, Qt::Key_Return);
  EXPECT_EQ(tour->index(), 1);
}

TEST_F(FeatureTourViewTest, DoneOnAnyCardMarksEveryCardAndTheOfferGoesForGood) {
  FeatureTourView* tour = open();
  ASSERT_NE(tour, nullptr);
  const std::size_t count = model_->tourSteps().size();
  QTest::mouseClick(tour->primary(), Qt::LeftButton);
  for (std::size_t i = 1; i + 1 < count; ++i) QTest::mouseClick(tour->primary(), Qt::LeftButton);
  ASSERT_EQ(tour->primary()->text(), QStringLiteral("Done"));
  QTest::keyClick(tour, Qt::Key_Return);
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
  EXPECT_FALSE(model_->tourHasUnseenSteps());
  EXPECT_EQ(model_->tourSeenStepIDs().size(), count);

  // A later start keeps it so.
  window_.reset();
  model_ = std::make_unique<app::AppModel>(home_.seams());
  EXPECT_FALSE(model_->tourHasUnseenSteps());
}

TEST_F(FeatureTourViewTest, MaybeLaterHidesTheOfferWithoutOpeningTheTour) {
  FeatureTourOffer offer(*model_);
  offer.show();
  ASSERT_TRUE(model_->tourHasUnseenSteps());
  QTest::mouseClick(gui::testing::findByAccessibleName(&offer, QStringLiteral("Maybe later")),
                    Qt::LeftButton);
  EXPECT_FALSE(model_->tourHasUnseenSteps());
  EXPECT_FALSE(model_->tourEverOpened());
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
}

TEST_F(FeatureTourViewTest, TakeTheTourOpensItsSheet) {
  FeatureTourOffer offer(*model_);
  offer.show();
  QTest::mouseClick(gui::testing::findByAccessibleName(&offer, QStringLiteral("Take the tour")),
                    Qt::LeftButton);
  EXPECT_TRUE(model_->tourEverOpened());
  EXPECT_NE(qobject_cast<FeatureTourView*>(window_->sheet()), nullptr);
}

}  // namespace
}  // namespace klovi::gui::general
