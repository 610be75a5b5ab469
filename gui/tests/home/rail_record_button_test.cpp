// The rail's record button as a person meets it: the record scripts of a
// temporary resource root run for real through the application's record
// bar model, the button sits in a shown window, and every control is found
// by its accessible name and clicked with real mouse events.
#include "klovi/gui/home/rail_record_button.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "record_bar_fixture.h"

namespace klovi::gui::home {
namespace {

using Action = klovi::app::RailRecordControl::Action;
using testing::kGuardMs;

class RailRecordButtonTest : public testing::RecordControlsTest {
 protected:
  RailRecordButton& button() {
    if (!button_) {
      button_ = new RailRecordButton(
          model(), [this] { ++generalSelected_; },
          RailRecordButtonHost{.openLog = [this] { ++logsOpened_; }});
      host(button_);
    }
    return *button_;
  }
  QString value(QWidget* w) const {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
  }
  // Waits until the transport button has been painted once more.
  bool painted() {
    const int before = button().faceFrames();
    return QTest::qWaitFor([&] { return button().faceFrames() > before; }, kGuardMs);
  }
  // The shown widget of the open details named `name`, else null.
  QWidget* inDetails(const QString& name) {
    QWidget* details = button().details();
    if (details == nullptr) return nullptr;
    for (QWidget* w : details->findChildren<QWidget*>()) {
      if (w->accessibleName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }

  RailRecordButton* button_ = nullptr;
  int generalSelected_ = 0;
  int logsOpened_ = 0;
};

TEST_F(RailRecordButtonTest, TwoQuickClicksOnStartRunRecordStartOnce) {
  vaultDestination("Team vault");
  script("record-start", stall() + "\n" + starts("TRANSCRIPT_PENDING_1700000000_1"));
  RailRecordButton& b = button();
  ASSERT_TRUE(destinationRead());
  QWidget* start = find("Start recording");
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(shows("Start recording"));
  EXPECT_EQ(value(start), "Not recording");

  QTest::mouseClick(start, Qt::LeftButton);
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(b.localAction(), Action::start);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(b.status().dimmed);
  EXPECT_TRUE(shows("Starting…"));
  EXPECT_EQ(value(start), "Starting recording");

  release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.localAction() && !model().busy(); }, kGuardMs));
  EXPECT_EQ(runs("record-start"), 1);
  EXPECT_EQ(b.details(), nullptr);
  // The recording began ten seconds ago by the model's clock.
  EXPECT_TRUE(shows("00:10"));
  QWidget* stop = find("Stop recording");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(value(stop), "Recording, 10 seconds");
}

TEST_F(RailRecordButtonTest, AStopDrawnForOneRecordingIsDroppedOnceAnotherBegan) {
  vaultDestination("Team vault");
  script("record-stop", stops());
  recording("TRANSCRIPT_PENDING_1700000000_1");
  RailRecordButton& b = button();
  tick();
  ASSERT_TRUE(painted());
  QWidget* stop = find("Stop recording");
  ASSERT_NE(stop, nullptr);

  // Another recording began (from the menu bar) and the model has read it,
  // but the screen still shows the first one under the pointer.
  recording("TRANSCRIPT_PENDING_1700000005_2");
  tick();
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_FALSE(b.localAction());
  EXPECT_FALSE(model().busy());

  // Once the second recording is on screen, Stop stops it.
  ASSERT_TRUE(painted());
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(b.localAction(), Action::stop);
  ASSERT_TRUE(settled());
  EXPECT_EQ(runs("record-stop"), 1);
}

TEST_F(RailRecordButtonTest, AStartDrawnWhileIdleIsDroppedOnceARecordingBegan) {
  vaultDestination("Team vault");
  script("record-start", starts("TRANSCRIPT_PENDING_1700000000_1"));
  RailRecordButton& b = button();
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.faceFrames() > 0; }, kGuardMs));
  QWidget* start = find("Start recording");
  ASSERT_NE(start, nullptr);
  recording("TRANSCRIPT_PENDING_1700000000_1");
  tick();
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_FALSE(model().busy());
  EXPECT_EQ(runs("record-start"), 0);
  QApplication::processEvents();
  EXPECT_NE(find("Stop recording"), nullptr);
}

TEST_F(RailRecordButtonTest, AFailedStartOpensTheDetailsAndDismissClearsIt) {
  vaultDestination("Team vault");
  script("record-start", fails("The microphone is in use by another app."));
  RailRecordButton& b = button();
  ASSERT_TRUE(destinationRead());
  QTest::mouseClick(find("Start recording"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() != nullptr; }, kGuardMs));
  EXPECT_FALSE(b.localAction());
  EXPECT_EQ(runs("record-start"), 1);
  EXPECT_TRUE(b.details()->isVisible());
  EXPECT_NE(inDetails("What Klovi reported"), nullptr);
  EXPECT_NE(inDetails("The microphone is in use by another app."), nullptr);
  EXPECT_NE(inDetails("Destination"), nullptr);
  EXPECT_NE(inDetails("Team vault"), nullptr);
  EXPECT_NE(inDetails("Open log"), nullptr);
  EXPECT_EQ(inDetails("Open General"), nullptr);
  // Behind the popover the caption asks for attention.
  QWidget* caption = find("Needs attention");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(value(caption), "Not recording. The microphone is in use by another app.");

  QWidget* dismiss = inDetails("Dismiss");
  ASSERT_NE(dismiss, nullptr);
  ASSERT_TRUE(dismiss->isEnabled());
  QTest::mouseClick(dismiss, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() == nullptr; }, kGuardMs));
  EXPECT_FALSE(model().actionError());
  EXPECT_TRUE(shows("Start recording"));
  EXPECT_FALSE(shows("Needs attention"));

  // The caption reopens the details; "Open log" closes them for the log.
  script("record-start", fails("Still in use."));
  QTest::mouseClick(find("Start recording"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() != nullptr; }, kGuardMs));
  QTest::keyClick(b.details(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() == nullptr; }, kGuardMs));
  ASSERT_TRUE(shows("Needs attention"));
  QTest::mouseClick(find("Needs attention"), Qt::LeftButton);
  ASSERT_NE(b.details(), nullptr);
  QTest::mouseClick(inDetails("Open log"), Qt::LeftButton);
  EXPECT_EQ(logsOpened_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() == nullptr; }, kGuardMs));
}

TEST_F(RailRecordButtonTest, ADestinationThatCannotBeUsedSendsToGeneral) {
  // No destinations.json: the built-in vault destination, with no vault.
  RailRecordButton& b = button();
  ASSERT_TRUE(destinationRead());
  QWidget* caption = find("Check destination");
  ASSERT_NE(caption, nullptr);
  QTest::mouseClick(caption, Qt::LeftButton);
  ASSERT_NE(b.details(), nullptr);
  EXPECT_NE(
      inDetails("No vault is chosen. Choose one from the \u201cFolder\u201d menu in General."),
      nullptr);
  EXPECT_EQ(inDetails("Dismiss"), nullptr);
  QTest::mouseClick(inDetails("Open General"), Qt::LeftButton);
  EXPECT_EQ(generalSelected_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.details() == nullptr; }, kGuardMs));

  // During a recording the time stays and the warning follows it, speaking
  // the reason.
  recording("TRANSCRIPT_PENDING_1700000000_1", 61);
  tick();
  EXPECT_TRUE(shows("01:01"));
  ASSERT_TRUE(shows("Needs attention"));
  QWidget* warning = find("Needs attention");
  EXPECT_EQ(value(warning),
            "No vault is chosen. Choose one from the \u201cFolder\u201d menu in General.");
  EXPECT_GT(warning->x(), find("01:01")->x());
}

TEST_F(RailRecordButtonTest, TheRingBreathesOnlyWhileShownAndNeverWithReduceMotion) {
  vaultDestination("Team vault");
  recording("TRANSCRIPT_PENDING_1700000000_1");
  RailRecordButton& b = button();
  tick();
  ASSERT_TRUE(b.window()->isActiveWindow());
  ASSERT_EQ(b.status().ring, klovi::app::RailRecordStatus::Ring::breathing);
  EXPECT_TRUE(b.ringBreathing());
  const int first = b.faceFrames();
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.faceFrames() >= first + 5; }, kGuardMs));

  // Hidden: no timer, no frames, and the model no longer polls for it.
  host_->hide();
  EXPECT_FALSE(b.ringBreathing());
  EXPECT_FALSE(model().isPolling());
  const int hidden = b.faceFrames();
  tick();
  QApplication::processEvents();
  EXPECT_EQ(b.faceFrames(), hidden);

  // Reduced motion: the ring is drawn steady once and never again, while
  // the model's poll goes on publishing every second.
  b.setReduceMotion(true);
  gui::testing::showAndExpose(host_.get());
  EXPECT_TRUE(model().isPolling());
  EXPECT_FALSE(b.ringBreathing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.faceFrames() > hidden; }, kGuardMs));
  const int steady = b.faceFrames();
  int polls = 0;
  QObject::connect(&model(), &klovi::app::RecordBarModel::stateChanged, host_.get(),
                   [&] { ++polls; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return polls >= 2; }, kGuardMs));
  QApplication::processEvents();
  EXPECT_EQ(b.faceFrames(), steady);

  // Motion again, but another window is active: still steady.
  QWidget other;
  other.move(600, 0);
  gui::testing::showAndExpose(&other);
  b.setReduceMotion(false);
  if (!b.window()->isActiveWindow()) {
    EXPECT_FALSE(b.ringBreathing());
  }
  gui::testing::showAndExpose(host_.get());
  EXPECT_TRUE(b.ringBreathing());
}

}  // namespace
}  // namespace klovi::gui::home
