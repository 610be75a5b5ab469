// The feature tour's sheet over a real model under a temporary home, shown
// by the main window over the walkthrough: the cards turn with Next and
// Back, each shown card is marked seen in the user defaults, Escape closes
// without marking more, Done and "Maybe later" hide the offer for good. The
// cards, the close button and the offer show their symbols, the close
// button stays out of the Tab chain with its tooltip, and a turn eases on
// the sheet's clock (at once with reduced motion).
#include "klovi/gui/general/feature_tour_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <set>

#include "find_accessible.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/general/feature_tour_offer.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/manual_ui_clock.h"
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
  // The pixels of `image` within `tolerance` of `colour` in every channel
  // and in opacity.
  static int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 24) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        near += std::abs(c.alpha() - colour.alpha()) <= tolerance &&
                        std::abs(c.red() - colour.red()) <= tolerance &&
                        std::abs(c.green() - colour.green()) <= tolerance &&
                        std::abs(c.blue() - colour.blue()) <= tolerance
                    ? 1
                    : 0;
      }
    }
    return near;
  }
  static QImage settledGrab(QWidget& sheet) {
    QCoreApplication::sendPostedEvents();
    return sheet.grab().toImage();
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
  // The card shown at rest, after its turn's quarter of a second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !tour->turning(); }, 5000));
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
  FeatureTourOffer offer(app::tourOfferParts(*model_));
  offer.show();
  ASSERT_TRUE(model_->tourHasUnseenSteps());
  QTest::mouseClick(gui::testing::findByAccessibleName(&offer, QStringLiteral("Maybe later")),
                    Qt::LeftButton);
  EXPECT_FALSE(model_->tourHasUnseenSteps());
  EXPECT_FALSE(model_->tourEverOpened());
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
}

TEST_F(FeatureTourViewTest, TakeTheTourOpensItsSheet) {
  FeatureTourOffer offer(app::tourOfferParts(*model_));
  offer.show();
  QTest::mouseClick(gui::testing::findByAccessibleName(&offer, QStringLiteral("Take the tour")),
                    Qt::LeftButton);
  EXPECT_TRUE(model_->tourEverOpened());
  EXPECT_NE(qobject_cast<FeatureTourView*>(window_->sheet()), nullptr);
}

// Each card shows its symbol in the accent colour in a circle before its
// title, the command palette's symbol before each command and the pointing
// hand before a try-it text that shows (none on a card with blocks); the
// close button shows the theme's close symbol, out of the Tab chain.
TEST_F(FeatureTourViewTest, CardsTheCloseButtonAndTheOfferShowTheirSymbols) {
  FeatureTourView* tour = open();
  ASSERT_NE(tour, nullptr);
  const auto steps = model_->tourSteps();
  const QColor ember = kit::Brand::ember();
  bool sawSymbol = false, sawCommand = false, sawTryIt = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].id);
    ASSERT_EQ(tour->index(), static_cast<int>(i));
    QCoreApplication::sendPostedEvents();
    const auto visible = [&](const char* name) {
      int count = 0;
      for (QWidget* w : tour->findChildren<QWidget*>(QString::fromLatin1(name)))
        count += w->isVisibleTo(tour) ? 1 : 0;
      return count;
    };
    const bool hasSymbol = steps[i].iconSystemName.has_value();
    EXPECT_EQ(visible("cardSymbol"), hasSymbol ? 1 : 0);
    if (hasSymbol) {
      sawSymbol = true;
      QWidget* circle = tour->findChild<QWidget*>(QStringLiteral("cardSymbol"));
      EXPECT_EQ(circle->size(), QSize(28, 28));
      // The symbol itself, in the full accent, inside the pale circle.
      const QImage inside = circle->grab(QRect(7, 7, 14, 14)).toImage();
      EXPECT_GT(pixelsNear(inside, ember), 6);
    }
    int commands = 0;
    for (const auto& block : steps[i].blocks) commands += block.command ? 1 : 0;
    // The first card (its symbol and try-it text) and the first with
    // commands, at rest.
    if (i == 0 || (commands > 0 && !sawCommand)) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !tour->turning(); }, 5000));
      const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
      ASSERT_TRUE(QDir().mkpath(dir));
      EXPECT_TRUE(settledGrab(*tour).save(
          dir + (i == 0 ? QStringLiteral("/tour_first_card.png") : "/tour_commands.png")));
    }
    sawCommand = sawCommand || commands > 0;
    EXPECT_EQ(visible("commandSymbol"), commands);
    const bool tryIt = steps[i].tryIt && steps[i].blocks.empty();
    sawTryIt = sawTryIt || tryIt;
    EXPECT_EQ(visible("tryItSymbol"), tryIt ? 1 : 0);
    for (const char* name : {"commandSymbol", "tryItSymbol"}) {
      for (auto* mark : tour->findChildren<QLabel*>(QString::fromLatin1(name))) {
        if (mark->isVisibleTo(tour)) {
          EXPECT_FALSE(mark->pixmap().isNull()) << name;
        }
      }
    }
    if (i + 1 < steps.size()) QTest::keyClick(tour, Qt::Key_Return);
  }
  // The tour of this home holds each kind.
  EXPECT_TRUE(sawSymbol);
  EXPECT_TRUE(sawCommand);
  EXPECT_TRUE(sawTryIt);

  auto* close =
      qobject_cast<QToolButton*>(gui::testing::findByAccessibleName(tour, QStringLiteral("Close")));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->text().isEmpty());
  EXPECT_FALSE(close->icon().isNull());
  EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(close->toolTip(), QString::fromUtf8(FeatureTourView::kCloseTip));
  const QImage cross = close->icon().pixmap(QSize(16, 16), 1.0).toImage();
  EXPECT_GT(pixelsNear(cross, kit::Brand::secondary(tour->palette()), 4), 10);
  QTest::keyClick(tour, Qt::Key_Escape);

  FeatureTourOffer offer(app::tourOfferParts(*model_));
  offer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&offer));
  auto* map = offer.findChild<QLabel*>(QStringLiteral("tourSymbol"));
  ASSERT_NE(map, nullptr);
  EXPECT_GT(pixelsNear(map->pixmap().toImage(), ember, 4), 20);
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(offer.grab().save(dir + "/tour_offer.png"));
}

// The close button never takes the keyboard: Tab and Backtab go round the
// sheet's buttons without it. The pointer resting on it shows its tooltip.
TEST_F(FeatureTourViewTest, TheCloseButtonStaysOutOfTheTabChainAndShowsItsTooltip) {
  FeatureTourView* tour = open();
  ASSERT_NE(tour, nullptr);
  QTest::mouseClick(tour->primary(), Qt::LeftButton);  // Back shows too
  tour->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(tour));
  auto* close =
      qobject_cast<QToolButton*>(gui::testing::findByAccessibleName(tour, QStringLiteral("Close")));
  ASSERT_NE(close, nullptr);
  std::set<QWidget*> reached;
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    for (int i = 0; i < 8; ++i) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus != nullptr ? focus : tour, key);
      reached.insert(QApplication::focusWidget());
    }
  }
  EXPECT_TRUE(reached.contains(button(*tour, "Back")));
  EXPECT_TRUE(reached.contains(tour->primary()));
  EXPECT_FALSE(reached.contains(close));

  const QPoint middle = close->rect().center();
  QHelpEvent hover(QEvent::ToolTip, middle, close->mapToGlobal(middle));
  QApplication::sendEvent(close, &hover);
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
  EXPECT_EQ(QToolTip::text(), QString::fromUtf8(FeatureTourView::kCloseTip));
  QToolTip::hideText();
}

// A turn of card eases over a quarter of a second on the sheet's clock:
// half way the sheet shows neither card as it stands, and once the time is
// up it shows the new card at rest. With reduced motion the new card is
// there at once.
TEST_F(FeatureTourViewTest, ATurnEasesOnTheClockAndAtOnceWithReducedMotion) {
  model_->openTour();
  model_->closeTour();  // the window's own sheet goes; the cards stay captured
  ASSERT_GE(model_->tourSteps().size(), 2u);
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "motion");
    kit::ManualUiClock clock;
    auto* tour = new FeatureTourView(app::tourParts(*model_), clock, reduce, window_.get());
    tour->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tour));
    const QImage first = settledGrab(*tour);

    QTest::keyClick(tour, Qt::Key_Return);
    EXPECT_EQ(tour->index(), 1);  // the state turns at once
    EXPECT_EQ(tour->turning(), !reduce);
    const QImage start = settledGrab(*tour);
    clock.advance(FeatureTourView::kTurnSeconds / 2);
    const QImage half = settledGrab(*tour);
    clock.advance(FeatureTourView::kTurnSeconds);
    EXPECT_FALSE(tour->turning());
    const QImage second = settledGrab(*tour);
    EXPECT_NE(first, second);
    if (reduce) {
      EXPECT_EQ(start, second);
      EXPECT_EQ(half, second);
    } else {
      EXPECT_NE(half, second);
      EXPECT_NE(half, first);
      const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
      ASSERT_TRUE(QDir().mkpath(dir));
      EXPECT_TRUE(half.save(dir + "/tour_turning.png"));
    }
    // Back turns the same way.
    QTest::keyClick(button(*tour, "Back"), Qt::Key_Space);
    EXPECT_EQ(tour->index(), 0);
    EXPECT_EQ(tour->turning(), !reduce);
    clock.advance(FeatureTourView::kTurnSeconds);
    EXPECT_FALSE(tour->turning());
    delete tour;
  }
}

}  // namespace
}  // namespace klovi::gui::general
