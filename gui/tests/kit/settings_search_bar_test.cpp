/*
 * Types, clicks and hovers in a settings search bar and follows a search from the first keystroke
 * to the chosen setting. The fixture supplies the host's side: callbacks that count the start and
 * end of a search, look up a small catalogue and take the choice. A choice sets a target on the
 * focus channel, which makes the matching SettingAnchor light up. Bar and anchor share one manual
 * clock, so fades and flashes are checked at exact times. The outer window records key presses,
 * which shows which keys the bar kept and which it let go.
 */
#include "klovi/gui/kit/settings_search_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/focus_resigner.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/setting_anchor.h"

namespace klovi::gui::kit {
namespace {

// A window that records the keys its children let through.
class Window : public QWidget {
 public:
  std::vector<int> keys;

 protected:
  // Qt offers a key press that a widget ignores to its parent, so a key is recorded here when
  // neither the field nor the bar accepted it.
  void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
};

// The last string is the name a result row carries for assistive technology, for example "Folder
// 1, General". The tests find rows by it.
SearchResult entry(const QString& id, const QString& label) {
  return {id, label, QStringLiteral("General"), label + QStringLiteral(", General")};
}

// The host: a small catalogue matched by part of the title, a settings row
// for the first entry, and the focus request that choosing files.
class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FocusResigner::install(QApplication::instance());
    // Ten folders, two more than the list may show, so that the limit has something to cut.
    for (int i = 1; i <= 10; ++i) {
      catalogue_.push_back(
          entry(QStringLiteral("folder.%1").arg(i), QStringLiteral("Folder %1").arg(i)));
    }
    // These three titles contain a "t" and "Folder" does not, so typing "t" finds exactly them, in
    // this order. A new entry with a "t" would shift the counts and indexes in several tests.
    catalogue_.push_back(
        entry(QStringLiteral("general.launch-at-login"), QStringLiteral("Launch at login")));
    catalogue_.push_back(
        entry(QStringLiteral("general.meeting-detect"), QStringLiteral("Detect meetings")));
    catalogue_.push_back(
        entry(QStringLiteral("general.duck-output"), QStringLiteral("Lower other audio")));
    window_.resize(500, 400);
    auto* layout = new QVBoxLayout(&window_);
    // The anchor carries the id of the first of the three "t" entries, so choosing that one lights
    // it.
    anchor_ = new SettingAnchor(QStringLiteral("general.launch-at-login"),
                                new QLabel(QStringLiteral("Launch at login")), channel_, clock_);
    layout->addWidget(anchor_);
    layout->addStretch(1);
    bar_ = new SettingsSearchBar(
        {[this] { ++begun_; }, [this] { ++ended_; },
         [this](const QString& q, int limit) {
           ++asked_;
           std::vector<SearchResult> out;
           for (const auto& e : catalogue_) {
             // An empty string is contained in every label, so a blank query would match the whole
             // catalogue here. Showing no list for one is up to the bar.
             if (e.label.contains(q.trimmed(), Qt::CaseInsensitive)) out.push_back(e);
           }
           if (static_cast<int>(out.size()) > limit) out.resize(static_cast<size_t>(limit));
           return out;
         },
         [this](const SearchResult& r) {
           // Field and focus are noted inside the callback, because the bar must have emptied the
           // field and given up the focus before the host hears of the choice. Looking afterwards
           // could not tell the order.
           fieldAtChoose_ = bar_->field()->text();
           focusedAtChoose_ = bar_->field()->hasFocus();
           chosen_.push_back(r.id);
           // The count of choices serves as the nonce. The id is pushed first, so the first nonce
           // is 1, and choosing the same entry again still makes a new target.
           channel_.setTarget(SettingsFocusTarget{r.id, static_cast<int>(chosen_.size())});
         }},
        clock_, &window_);
    bar_->setFixedWidth(200);
    layout->addWidget(bar_);
    testing::showAndExpose(&window_);
    // Focus is requested once the window is exposed, and the tests start with it held. The clock
    // still stands at 0, which the easing test relies on.
    bar_->requestFocus();
    ASSERT_TRUE(bar_->field()->hasFocus());
  }

  // The cast is unchecked, so this accessible name has to belong to a QLineEdit.
  QLineEdit* field() {
    return static_cast<QLineEdit*>(
        testing::findByAccessibleName(&window_, QStringLiteral("Search settings")));
  }

  ManualUiClock clock_;
  std::vector<SearchResult> catalogue_;
  // The target is cleared only if it still carries the given nonce, so a late report about an
  // earlier choice cannot wipe out a newer one.
  SettingsFocusChannel channel_{[this](int nonce) {
    if (channel_.target() && channel_.target()->nonce == nonce) channel_.setTarget(std::nullopt);
  }};
  Window window_;
  SettingAnchor* anchor_;
  SettingsSearchBar* bar_;
  int begun_ = 0, ended_ = 0, asked_ = 0;
  std::vector<QString> chosen_;
  // Both records start with values the tests do not expect, so a callback that never ran cannot
  // pass for a correct one.
  QString fieldAtChoose_ = QStringLiteral("<not chosen>");
  bool focusedAtChoose_ = true;
};

TEST_F(SearchFixture, PartOfATitleListsAtMostEightRowsAboveTheField) {
  QTest::keyClicks(field(), QStringLiteral("fold"));
  EXPECT_EQ(bar_->shown().size(), 8u);
  EXPECT_TRUE(bar_->list()->isVisible());
  EXPECT_NE(testing::findByAccessibleName(bar_->list(), QStringLiteral("Folder 1, General")),
            nullptr);
  // The list's bottom edge sits 6 above the field's top, 300 wide.
  const QRect list = bar_->list()->geometry();
  // The list has a width of its own, 300, although the bar is fixed at 200.
  EXPECT_EQ(list.width(), 300);
  EXPECT_GT(list.height(), 8 * 20);
  // QRect::bottom() is the last row inside the rectangle, one less than the edge, hence the + 1
  // before the gap of 6. The list's geometry is compared in window coordinates.
  EXPECT_EQ(list.bottom() + 1 + 6, bar_->mapTo(&window_, QPoint(0, 0)).y());
  // One search from the first keystroke until the field is blank again.
  EXPECT_EQ(begun_, 1);
  // Selecting the text and deleting it blanks the field in one edit, so exactly one end is
  // expected.
  QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field(), Qt::Key_Backspace);
  EXPECT_EQ(ended_, 1);
  EXPECT_FALSE(bar_->list()->isVisible());
  EXPECT_TRUE(bar_->hint()->isVisible());
  QTest::keyClicks(field(), QStringLiteral("   "));
  // Only spaces: no list and no search, but there is something to clear.
  EXPECT_FALSE(bar_->list()->isVisible());
  EXPECT_EQ(begun_, 1);
  EXPECT_FALSE(bar_->hint()->isVisible());
  EXPECT_NE(testing::findByAccessibleName(&window_, QStringLiteral("Clear search")), nullptr);
  EXPECT_TRUE(testing::findByAccessibleName(&window_, QStringLiteral("Clear search"))->isVisible());
}

TEST_F(SearchFixture, DownAndUpWrapReturnChoosesAndTheChosenRowLightsTwice) {
  QTest::keyClicks(field(), QStringLiteral("t"));
  // Launch at login, Detect meetings, Lower other audio.
  ASSERT_EQ(bar_->shown().size(), 3u);
  EXPECT_EQ(bar_->highlighted(), 0);
  // Up from the first row wraps to the last, 0 to 2, and Down from there wraps back to 0.
  QTest::keyClick(field(), Qt::Key_Up);
  EXPECT_EQ(bar_->highlighted(), 2);
  QTest::keyClick(field(), Qt::Key_Down);
  EXPECT_EQ(bar_->highlighted(), 0);
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(chosen_, std::vector<QString>{QStringLiteral("general.launch-at-login")});
  EXPECT_EQ(fieldAtChoose_, QString());
  EXPECT_FALSE(focusedAtChoose_);
  EXPECT_TRUE(window_.keys.empty());
  // Up and Down never reached the window.
  clock_.advance(0.08);
  // The times add up: full at 0.08 s, dark at 0.24, full again at 0.36, dark at 1.53. The last
  // step subtracts the 0.36 that has already passed.
  EXPECT_NEAR(anchor_->highlight(), 1.0, 1e-6);
  clock_.advance(0.16);
  EXPECT_NEAR(anchor_->highlight(), 0.0, 1e-6);
  clock_.advance(0.12);
  EXPECT_NEAR(anchor_->highlight(), 1.0, 1e-6);
  clock_.advance(1.53 - 0.36);
  EXPECT_NEAR(anchor_->highlight(), 0.0, 1e-6);
}

TEST_F(SearchFixture, WithNoResultsArrowsAndReturnGoOnEscapeNever) {
  QTest::keyClicks(field(), QStringLiteral("zzz"));
  ASSERT_TRUE(bar_->shown().empty());
  QTest::keyClick(field(), Qt::Key_Down);
  QTest::keyClick(field(), Qt::Key_Up);
  QTest::keyClick(field(), Qt::Key_Return);
  // With no row to move to or choose, the three keys pass through in the order they were typed.
  EXPECT_EQ(window_.keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}));
  QTest::keyClick(field(), Qt::Key_Escape);
  // Still three: Escape is kept by the bar even without results, where it empties the field and
  // drops the focus.
  EXPECT_EQ(window_.keys.size(), 3u);
  EXPECT_EQ(field()->text(), QString());
  EXPECT_FALSE(field()->hasFocus());
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(SearchFixture, HoveringTheSecondRowThenReturnChoosesIt) {
  QTest::keyClicks(field(), QStringLiteral("t"));
  QWidget* row =
      testing::findByAccessibleName(bar_->list(), QStringLiteral("Detect meetings, General"));
  ASSERT_NE(row, nullptr);
  // Two moves to different points, the second to the row's centre, so the pointer really travels
  // within the row.
  QTest::mouseMove(row, QPoint(20, 5));
  QTest::mouseMove(row);
  // Pointer and arrow keys share one highlight, so Return takes the row that was hovered last.
  EXPECT_EQ(bar_->highlighted(), 1);
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(chosen_, std::vector<QString>{QStringLiteral("general.meeting-detect")});
}

TEST_F(SearchFixture, AClickOnARowChoosesIt) {
  QTest::keyClicks(field(), QStringLiteral("t"));
  QWidget* row =
      testing::findByAccessibleName(bar_->list(), QStringLiteral("Detect meetings, General"));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  clock_.advance(0);
  EXPECT_EQ(chosen_, std::vector<QString>{QStringLiteral("general.meeting-detect")});
  EXPECT_EQ(fieldAtChoose_, QString());
  EXPECT_FALSE(focusedAtChoose_);
}

TEST_F(SearchFixture, AClickAwayFromTheListEmptiesTheField) {
  QTest::keyClicks(field(), QStringLiteral("fold"));
  // The point is near the window's top right corner, while the stretch in the layout keeps the bar
  // at the bottom.
  QTest::mouseClick(&window_, Qt::LeftButton, {}, QPoint(450, 20));
  clock_.advance(0);
  EXPECT_FALSE(field()->hasFocus());
  EXPECT_EQ(field()->text(), QString());
  EXPECT_FALSE(bar_->list()->isVisible());
  // Leaving by a click ends the search just as deleting the text does, and only once.
  EXPECT_EQ(ended_, 1);
}

TEST_F(SearchFixture, TheClearButtonEmptiesTheFieldAndKeepsFocus) {
  QTest::keyClicks(field(), QStringLiteral("fold"));
  QWidget* clear = testing::findByAccessibleName(&window_, QStringLiteral("Clear search"));
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  clock_.advance(0);
  EXPECT_EQ(field()->text(), QString());
  // Unlike a choice or Escape, clearing leaves the focus in place, so typing can go on at once.
  EXPECT_TRUE(field()->hasFocus());
}

// The focus border and glow come with an ease-out of 0.12 s and go the
// same way; with reduce motion they change at once.
TEST_F(SearchFixture, TheFocusLookEasesInAndOutUnlessMotionIsReduced) {
  // The field has had the focus since SetUp, but no time has passed, so the look is still at its
  // start.
  EXPECT_NEAR(bar_->focusStrength(), 0.0, 1e-9);
  clock_.advance(0.06);
  // Half the time gives three quarters of the strength: 1 - (1 - 0.5)^2 = 0.75. On the way out the
  // same curve leaves 1 - 0.75 = 0.25.
  EXPECT_NEAR(bar_->focusStrength(), 0.75, 1e-6);
  clock_.advance(0.06);
  EXPECT_NEAR(bar_->focusStrength(), 1.0, 1e-9);
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_FALSE(field()->hasFocus());
  clock_.advance(0.06);
  EXPECT_NEAR(bar_->focusStrength(), 0.25, 1e-6);
  clock_.advance(0.06);
  EXPECT_NEAR(bar_->focusStrength(), 0.0, 1e-9);

  bar_->setReduceMotion(true);
  bar_->requestFocus();
  // The clock is not advanced in this part, so the strength must jump straight to its end value,
  // and the comparison is exact.
  EXPECT_EQ(bar_->focusStrength(), 1.0);
  QTest::keyClick(field(), Qt::Key_Escape);
  EXPECT_EQ(bar_->focusStrength(), 0.0);
}

}  // namespace
}  // namespace klovi::gui::kit
