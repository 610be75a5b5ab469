/*
 * Drives a settings rail through the events a user would cause and checks what it reports back.
 * The fixture plays the host: a click hands over a tag, the host records it and writes it back as
 * the selection. Rows are found by tag or by accessible name, so the tests also pin down what a
 * screen reader hears. Hover, focus and the pulsing dot are checked through the rail's own
 * getters, through grabbed images and on a manual clock.
 */
#include "klovi/gui/kit/settings_rail.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/kit/brand.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

// The defaults describe a quiet row, so a test spells out just the state it is about. Tag and
// title go through fromLatin1 and must stay within that character set.
RailItem item(const char* tag, const char* title, RailIndicator indicator = RailIndicator::None,
              bool pulses = false, bool attention = false) {
  return {QString::fromLatin1(tag), QString::fromLatin1(title), {}, indicator, pulses, attention};
}

// A rail whose host writes the selection back, as the home window does.
class RailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback reads rail_ through this when it is called, by which time the assignment has
    // long finished.
    rail_ = new SettingsRail(
        clock_,
        [this](const QString& tag) {
          chosen_.push_back(tag);
          rail_->setSelection(tag);
        },
        &window_);
    rail_->setItems({item("general", "General"), item("recordings", "Recordings"),
                     item("dictation", "Dictation")});
    rail_->setGeometry(0, 0, 200, 200);
    window_.resize(220, 220);
    testing::showAndExpose(&window_);
  }

  // A missing row gives a readable marker instead of a null dereference, so the failing comparison
  // says what went wrong.
  QString value(const char* title) {
    QWidget* row = testing::findByAccessibleName(rail_, QString::fromLatin1(title));
    if (!row) return QStringLiteral("<no row>");
    return QAccessible::queryAccessibleInterface(row)->text(QAccessible::Value);
  }

  // The clock comes before the window, so it is destroyed after the window and the rail inside it.
  ManualUiClock clock_;
  QWidget window_;
  SettingsRail* rail_;
  std::vector<QString> chosen_;
};

// An indicator speaks before the attention flag: Success with attention still reads "Finished",
// and the flag is heard only when the indicator is None. Whether a dot pulses makes no difference
// to the words.
TEST_F(RailFixture, RowsReadTheirStateToAssistiveTechnology) {
  EXPECT_EQ(rail_->accessibleName(), QStringLiteral("Settings sections"));
  struct Case {
    RailItem item;
    const char* value;
  } cases[] = {
      {item("a", "A", RailIndicator::Processing, true), "Processing"},
      {item("a", "A", RailIndicator::Processing, false), "Processing"},
      {item("a", "A", RailIndicator::Success, false, true), "Finished"},
      {item("a", "A", RailIndicator::Failure), "Failed"},
      {item("a", "A", RailIndicator::Attention), "Needs attention"},
      {item("a", "A", RailIndicator::None, false, true), "Needs attention"},
      {item("a", "A"), ""},
  };
  for (const Case& c : cases) {
    // Items are replaced on the same rail, so this also shows that no value lingers from the case
    // before.
    rail_->setItems({c.item});
    EXPECT_EQ(value("A"), QString::fromLatin1(c.value));
  }
}

TEST_F(RailFixture, AClickHandsTheTagToTheHostAndShowsNoRing) {
  QWidget* row = testing::findByAccessibleName(rail_, QStringLiteral("Recordings"));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(chosen_, std::vector<QString>{QStringLiteral("recordings")});
  EXPECT_EQ(rail_->selection(), QStringLiteral("recordings"));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(row)->state().selected);
  // Clicking the selected row writes the same tag again.
  QTest::mouseClick(row, Qt::LeftButton);
  // The rail does not filter out a repeated choice; a host that cares has to compare the tags
  // itself.
  EXPECT_EQ(chosen_.size(), 2u);
  // The selected row is drawn in ember.
  const QImage image = row->grab().toImage();
  EXPECT_EQ(QColor(image.pixel(image.width() / 2, 2)), Brand::ember());
}

TEST_F(RailFixture, TabOntoARowShowsTheRing) {
  QWidget* general = rail_->row(QStringLiteral("general"));
  // The click gives the first row the focus, so that Tab has a known place to start from.
  QTest::mouseClick(general, Qt::LeftButton);
  ASSERT_TRUE(general->hasFocus());
  QTest::keyClick(general, Qt::Key_Tab);
  QWidget* recordings = rail_->row(QStringLiteral("recordings"));
  ASSERT_TRUE(recordings->hasFocus());
  const QImage ringed = recordings->grab().toImage();
  // Nothing but the focus changes between the two grabs of this unselected row, so a difference in
  // pixels is the ring.
  recordings->clearFocus();
  const QImage plain = recordings->grab().toImage();
  EXPECT_NE(ringed, plain);
}

TEST_F(RailFixture, ALateLeaveOfOneRowKeepsTheHoverOfTheNext) {
  QWidget* a = rail_->row(QStringLiteral("general"));
  QWidget* b = rail_->row(QStringLiteral("recordings"));
  // sendEvent delivers at once and does not take ownership, so the events can live on the stack
  // and arrive in exactly this order: into the second row before out of the first. A leave may
  // clear the hover only if it comes from the row that is hovered now.
  QEvent enterA(QEvent::HoverEnter), enterB(QEvent::HoverEnter), leaveA(QEvent::HoverLeave);
  QCoreApplication::sendEvent(a, &enterA);
  QCoreApplication::sendEvent(b, &enterB);
  QCoreApplication::sendEvent(a, &leaveA);
  EXPECT_EQ(rail_->hovered(), QStringLiteral("recordings"));
}

TEST_F(RailFixture, APulsingDotStartsFullAndDipsToFourTenthsAtHalfItsCycle) {
  rail_->setItems({item("recordings", "Recordings", RailIndicator::Processing, false)});
  // Five seconds pass first so that the pulse starts at a clock time other than zero. The full
  // cycle is 2.4 s; counted from the clock's zero, the dot would already be 0.2 s into its third
  // cycle and dimmer than 1.0.
  clock_.advance(5);
  EXPECT_EQ(rail_->dotOpacity(QStringLiteral("recordings")), 1.0);
  EXPECT_EQ(clock_.pending(), 0);
  rail_->setItems({item("recordings", "Recordings", RailIndicator::Processing, true)});
  EXPECT_NEAR(rail_->dotOpacity(QStringLiteral("recordings")), 1.0, 1e-9);
  clock_.advance(1.2);
  EXPECT_NEAR(rail_->dotOpacity(QStringLiteral("recordings")), 0.4, 1e-9);
  // 1.2 + 1.2 completes the cycle, and the dot is back at full.
  clock_.advance(1.2);
  EXPECT_NEAR(rail_->dotOpacity(QStringLiteral("recordings")), 1.0, 1e-9);
  // It keeps redrawing while it pulses, and stops when it no longer does.
  EXPECT_EQ(clock_.pending(), 1);
  rail_->setItems({item("recordings", "Recordings", RailIndicator::Success)});
  // Replacing the item must also withdraw the redraw that was still waiting.
  EXPECT_EQ(clock_.pending(), 0);
}

}  // namespace
}  // namespace klovi::gui::kit
