// The General tab's microphone and system audio row over a real
// application model in a temporary home: what the permissions step stored
// in the user-defaults document, its age on a test clock, and a re-check
// from the row, which in this install (no recorder) cannot run and says why.
#include "klovi/gui/general/permission_row.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "find_accessible.h"
#include "klovi/app/onboarding/permission_step.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/manual_clock.h"
#include "support/shell_home.h"

namespace klovi::gui::general {
namespace {

using klovi::app::PermissionStep;
using std::chrono::seconds;

// A fixed "now" for the row's ages.
constexpr std::int64_t kNow = 1'767'000'000;

TEST(RelativeTimeTest, AgesAreWholeHoursMinutesOrJustNow) {
  const struct {
    std::int64_t age;
    const char* words;
  } cases[] = {
      {0, "just now"},      {59, "just now"},    {60, "1 min ago"},       {119, "1 min ago"},
      {3599, "59 min ago"}, {3600, "1 hr ago"},  {7199, "1 hr ago"},      {259200, "72 hr ago"},
      {-1, "just now"},     {-3600, "just now"}, {1000000, "277 hr ago"},
  };
  for (const auto& c : cases) {
    // The first argument is the moment and the second is now, so an age of -3600 passes a moment
    // one hour ahead.
    EXPECT_EQ(relativeTime(kNow - c.age, kNow).toStdString(), c.words) << c.age;
  }
  // A moment of zero or less is not taken as a real time. Counted as an age, 0 would read as
  // 490833 hr ago.
  EXPECT_EQ(relativeTime(0, kNow).toStdString(), "just now");
  EXPECT_EQ(relativeTime(-20, kNow).toStdString(), "just now");
}

// Two clocks drive the row, and neither moves by itself. clock_ is the "now" that ages are counted
// from, starting at kNow, and uiClock_ fires the row's timers. Stored values go straight into the
// model's user defaults, and the row reads them through the parts it gets from the model.
class PermissionRowTest : public ::testing::Test {
 protected:
  PermissionRowTest() : clock_(std::chrono::system_clock::time_point(seconds(kNow))) {}

  // No value removes the key, which both makes the "never stored" cases and clears what the case
  // before left. The row is not refreshed here; a test with a row already on screen does that
  // itself.
  void store(std::string_view key, std::optional<json::JSONValue> value) {
    auto& defaults = model_.defaults();
    if (value) {
      ASSERT_TRUE(defaults.set(key, *value).has_value());
    } else {
      ASSERT_TRUE(defaults.remove(key).has_value());
    }
  }
  // The signal may come for other changes too, so the state is tested again after each one.
  // Testing it before the loop starts also avoids waiting for a signal that has already passed.
  // There is no time limit: the model has to emit the signal when the re-check ends.
  static void settle(app::AppModel& model) {
    while (model.recheckingPermissions()) {
      QEventLoop loop;
      QObject::connect(&model, &app::AppModel::walkthroughChanged, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  // The status carries its words in one of two places. The plain note wins, then the needs-work
  // note, and with neither the text is empty.
  static QString chipText(PermissionRow& row) {
    const auto& status = row.status();
    if (status.note) return *status.note;
    return status.needsWorkNote.value_or(QString());
  }
  // Events posted by the refresh just before, such as a new layout, are delivered first so that
  // the picture shows the state under test.
  static void grab(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/general";
    ASSERT_TRUE(QDir().mkpath(dir));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(widget.grab().save(dir + "/" + name));
  }
  // The row works on the fixture's model and clocks, so it must not outlive them; the tests hold
  // it as a local.
  std::unique_ptr<PermissionRow> makeRow() {
    auto row = std::make_unique<PermissionRow>(app::permissionRowParts(model_), clock_, uiClock_);
    row->resize(640, row->sizeHint().height());
    gui::testing::showAndExpose(row.get());
    return row;
  }

  // Declared before the model, which is built from its seams, so the home is still there while the
  // model is destroyed.
  app::testing::ShellHome home_;
  app::AppModel model_{home_.seams()};
  platform::ManualClock clock_;
  kit::ManualUiClock uiClock_;
};

// One row goes through all cases. Code 1 with a usable time is the only pair that satisfies the
// step and hides the button. Codes 2 and 3 keep their own words and age, and anything unreadable
// falls back to "not checked yet" with the button shown.
TEST_F(PermissionRowTest, TheStoredVerdictAndItsAgeDecideTheRowAndTheButton) {
  using J = json::JSONValue;
  // The 90 s case reads "1 min ago" since 90 / 60 is cut to 1. The text and fraction times lie
  // about 10000 s before kNow and would read "2 hr ago" if accepted, so it is their type that
  // rejects them and not their age.
  const struct {
    const char* what;
    std::optional<J> code;
    std::optional<J> at;
    std::optional<kit::StepOutcome> outcome;
    const char* chip;
    bool recheck;
    const char* shot;
  } cases[] = {
      {"confirmed three days ago", J::integer(1), J::integer(kNow - 259200),
       kit::StepOutcome::Satisfied, "checked 72 hr ago", false, "permission_checked.png"},
      {"confirmed with no time", J::integer(1), std::nullopt, kit::StepOutcome::NeedsWork,
       "not checked yet", true, "permission_not_checked.png"},
      {"system audio unconfirmed 90 s ago", J::integer(2), J::integer(kNow - 90),
       kit::StepOutcome::NeedsWork, "mic OK; system audio unconfirmed 1 min ago", true,
       "permission_unconfirmed.png"},
      {"failed just now", J::integer(3), J::integer(kNow), kit::StepOutcome::Blocked,
       "last check failed just now", true, nullptr},
      {"confirmed an hour in the future", J::integer(1), J::integer(kNow + 3600),
       kit::StepOutcome::Satisfied, "checked just now", false, nullptr},
      {"a code no check writes", J::integer(7), J::integer(kNow - 60), kit::StepOutcome::NeedsWork,
       "not checked yet", true, nullptr},
      {"no code", std::nullopt, J::integer(kNow - 60), kit::StepOutcome::NeedsWork,
       "not checked yet", true, nullptr},
      {"a time of 0", J::integer(1), J::integer(0), kit::StepOutcome::NeedsWork, "not checked yet",
       true, nullptr},
      {"a time as text", J::integer(1), J::string("1766990000"), kit::StepOutcome::NeedsWork,
       "not checked yet", true, nullptr},
      {"a time with a fraction", J::integer(1), J::number(1766990000.5),
       kit::StepOutcome::NeedsWork, "not checked yet", true, nullptr},
      {"a code with a fraction", J::number(1.5), J::integer(kNow - 60), kit::StepOutcome::NeedsWork,
       "not checked yet", true, nullptr},
  };
  auto row = makeRow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both keys are written or removed in every case, so no value carries over from the one
    // before.
    store(PermissionStep::kLastStatusKey, c.code);
    store(PermissionStep::kLastAtKey, c.at);
    // The values went straight into the defaults and not through a re-check, so the row is told to
    // read them.
    row->refresh();
    EXPECT_EQ(row->status().title.toStdString(), "Microphone & system audio");
    EXPECT_EQ(row->status().outcome, c.outcome);
    EXPECT_EQ(chipText(*row).toStdString(), c.chip);
    // What a screen reader hears of the line.
    EXPECT_NE(gui::testing::findByAccessibleName(
                  row.get(), QStringLiteral("Microphone & system audio: ") + c.chip),
              nullptr);
    EXPECT_EQ(row->recheckButton()->isVisibleTo(row.get()), c.recheck);
    if (c.shot) grab(*row, QString::fromLatin1(c.shot));
  }
}

// The stored moment is 30 s before kNow. The steps bring the age to 90 s (1 min), 3690 s (1 hr)
// and 10890 s (3 hr). The third tick comes while the row is hidden, so the chip still says 1 hr
// until the row is shown again.
TEST_F(PermissionRowTest, TheAgeMovesOnWithTheClockWhileTheRowIsShown) {
  store(PermissionStep::kLastStatusKey, json::JSONValue::integer(1));
  store(PermissionStep::kLastAtKey, json::JSONValue::integer(kNow - 30));
  auto row = makeRow();
  EXPECT_EQ(chipText(*row).toStdString(), "checked just now");

  clock_.advance(seconds(60));
  // The wall clock moves first: the timer's tick reads it, and in the other order the tick would
  // write the old age again.
  uiClock_.advance(PermissionRow::kAgeInterval);
  EXPECT_EQ(chipText(*row).toStdString(), "checked 1 min ago");
  clock_.advance(seconds(3600));
  uiClock_.advance(PermissionRow::kAgeInterval);
  EXPECT_EQ(chipText(*row).toStdString(), "checked 1 hr ago");

  // Hidden, it writes nothing; shown again, it reads the age at once.
  row->hide();
  clock_.advance(seconds(7200));
  uiClock_.advance(PermissionRow::kAgeInterval);
  EXPECT_EQ(chipText(*row).toStdString(), "checked 1 hr ago");
  gui::testing::showAndExpose(row.get());
  EXPECT_EQ(chipText(*row).toStdString(), "checked 3 hr ago");
  // A stored success never expires: no re-check, however old.
  EXPECT_FALSE(row->recheckButton()->isVisibleTo(row.get()));
}

TEST_F(PermissionRowTest, AReCheckThatCannotRunShowsTestingThenItsGuidanceUntilTheNextOne) {
  // Code 2 is one of the verdicts that offer the button, so the row starts with something to
  // press.
  store(PermissionStep::kLastStatusKey, json::JSONValue::integer(2));
  store(PermissionStep::kLastAtKey, json::JSONValue::integer(kNow - 7200));
  auto row = makeRow();
  auto* button = qobject_cast<QPushButton*>(
      gui::testing::findByAccessibleName(row.get(), QStringLiteral("Re-check permissions")));
  ASSERT_EQ(button, row->recheckButton());
  ASSERT_TRUE(button->isVisibleTo(row.get()));
  EXPECT_EQ(button->text().toStdString(), "Re-check permissions");
  EXPECT_EQ(button->toolTip().toStdString(),
            "Run a short test capture to check microphone and system audio again.");

  // From the keyboard: Tab reaches the button, Space presses it.
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
  // The re-check ends only once settle() runs the event loop, so the busy state holds still for
  // the checks and the picture up to there.
  ASSERT_TRUE(model_.recheckingPermissions());
  EXPECT_TRUE(button->isVisibleTo(row.get()));
  EXPECT_FALSE(button->isEnabled());
  // The button's own text is empty while it is busy, so the description is what tells a screen
  // reader that a test is running.
  EXPECT_EQ(button->accessibleDescription().toStdString(), "Testing\u2026");
  EXPECT_TRUE(button->text().isEmpty());  // the spinner and "Testing…" stand in its place
  grab(*row, QStringLiteral("permission_testing.png"));
  settle(model_);

  ASSERT_TRUE(model_.homePermissionRecheck().has_value());
  ASSERT_EQ(model_.homePermissionRecheck()->kind, klovi::app::StepOutcome::Kind::blocked);
  const std::string guidance = model_.homePermissionRecheck()->guidance;
  // The guidance is searched for below by accessible name, and an empty one would make that search
  // prove nothing.
  ASSERT_FALSE(guidance.empty());
  EXPECT_EQ(row->status().outcome, kit::StepOutcome::Blocked);
  // These words differ from "last check failed", which a stored code 3 gives with its age. This
  // result is held by the model and carries no age.
  EXPECT_EQ(chipText(*row).toStdString(), "last re-check failed");
  QWidget* line = gui::testing::findByAccessibleName(row.get(), QString::fromStdString(guidance));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisibleTo(row.get()));
  // The button returns whole: enabled, with its text back and the busy description cleared, so it
  // can be pressed again.
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), "Re-check permissions");
  EXPECT_TRUE(button->accessibleDescription().isEmpty());
  grab(*row, QStringLiteral("permission_recheck_failed.png"));

  // It stays however the stored values change, until the next re-check.
  store(PermissionStep::kLastStatusKey, json::JSONValue::integer(1));
  store(PermissionStep::kLastAtKey, json::JSONValue::integer(kNow));
  row->refresh();
  EXPECT_EQ(chipText(*row).toStdString(), "last re-check failed");
  EXPECT_TRUE(button->isVisibleTo(row.get()));
}

}  // namespace
}  // namespace klovi::gui::general
