// The start-up's work that the first frame does not draw, in process over a
// real model and a temporary home on the offscreen platform: the model
// builds only what the window draws from, the shell starts the rest after
// the window's first exposure (or, for a window left hidden, at once), in
// order and a turn each, with the window's launch tasks after them; and
// input that comes first waits for the step whose settings write must land
// before any change the user makes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/kit/reduced_motion.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "standard_error_capture.h"
#include "support/reduced_motion_desktop.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

AppModel::Seams laterSeams(testing::ShellHome& home) {
  AppModel::Seams seams = home.seams();
  seams.startServicesLater = true;
  return seams;
}

// The model's steps, each noting its place in `order` after it ran, then
// one that notes "last".
std::vector<std::function<void()>> noted(AppModel& model, std::vector<std::string>& order) {
  std::vector<std::function<void()>> steps;
  int index = 0;
  for (auto& step : model.serviceStarts()) {
    steps.push_back([step = std::move(step), &order, index] {
      step();
      order.push_back("step " + std::to_string(index));
    });
    ++index;
  }
  steps.push_back([&order] { order.push_back("last"); });
  return steps;
}

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::ranges::find(lines, line) - lines.begin());
}

// Presses Tab on the shell's window as the window system delivers it, to
// the window first with no turn of the event loop before it, and gives what
// `look` says at the first control the key reaches; none when none does.
std::optional<bool> atFirstKey(AppShell& shell, std::function<bool(QWidget&)> look) {
  struct Witness : QObject {
    std::function<bool(QWidget&)> look;
    std::optional<bool> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() == QEvent::KeyPress && widget != nullptr && !seen) seen = look(*widget);
      return false;
    }
  } witness;
  witness.look = std::move(look);
  QWindow* handle = shell.window().windowHandle();
  if (handle == nullptr) return std::nullopt;
  qApp->installEventFilter(&witness);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &press);
  qApp->removeEventFilter(&witness);
  return witness.seen;
}

TEST(DeferredStartTest, TheServicesStartAfterTheFirstFrameInOrderAndTheLaunchTasksAfterThem) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  std::filesystem::create_directories(home.home() + "/.config/klovi");
  klovi::testing::writeFile(home.home() + "/.config/klovi/env", "KLOVI_VOICE_CAPTURE=1\n");
  gui::testing::StandardErrorCapture err(home.path("stderr"));
  AppModel model(laterSeams(home));
  // What the window draws from is there; nothing of the rest runs yet.
  ASSERT_TRUE(model.stack().has_value());
  const AppModel::Stack& stack = *model.stack();
  EXPECT_NE(stack.recordBar, nullptr);
  EXPECT_NE(stack.recordingsActivity, nullptr);
  EXPECT_NE(stack.importQueue, nullptr);
  EXPECT_EQ(stack.outboxCount, nullptr);
  EXPECT_EQ(model.notesDrain(), nullptr);
  EXPECT_EQ(stack.voiceCapture, nullptr);
  EXPECT_FALSE(model.meetingDetectionOn());

  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  std::vector<std::string> order;
  shell.startAfterFirstFrame(noted(model, order), true);
  shell.reopen();
  EXPECT_TRUE(order.empty()) << "a step ran before the event loop turned";
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(order, "last") == 1; }, kGuardMs));
  EXPECT_EQ(order, (std::vector<std::string>{"step 0", "step 1", "step 2", "step 3", "last"}));
  EXPECT_NE(stack.voiceCapture, nullptr);
  EXPECT_NE(stack.outboxCount, nullptr);
  EXPECT_NE(model.notesDrain(), nullptr);
  // The launch tasks come after the steps, a turn each.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto lines = klovi::testing::readFile(home.path("stderr"));
        return lines.find("[app] plug-in sync done") != std::string::npos;
      },
      kGuardMs));

  const auto lines = err.take("[app] ");
  const std::size_t exposed = indexOf(lines, "[app] window exposed");
  ASSERT_LT(exposed, lines.size()) << ::testing::PrintToString(lines);
  for (const char* later : {"[app] start-up: output ducker", "[app] start-up: outbox counter",
                            "[app] start-up: notes drain", "[app] start-up: meeting detection off",
                            "[app] plug-in sync done"}) {
    EXPECT_GT(indexOf(lines, later), exposed) << later << ::testing::PrintToString(lines);
    EXPECT_LT(indexOf(lines, later), lines.size()) << later << ::testing::PrintToString(lines);
  }
  for (const char* before : {"[app] start-up: record bar", "[app] start-up: recordings badge",
                             "[app] start-up: import queue"}) {
    EXPECT_LT(indexOf(lines, before), exposed) << before << ::testing::PrintToString(lines);
  }
  EXPECT_LT(indexOf(lines, "[app] start-up: meeting detection off"),
            indexOf(lines, "[app] plug-in sync done"));
}

// The runtimes' one-time migration rewrites the settings file; a change the
// user makes with their first key press must come after it, or the
// migration would write over it.
TEST(DeferredStartTest, InputBeforeTheFirstStepWaitsForItsSettingsWrite) {
  testing::ShellHome home;
  // A first start after the walkthrough: the migration has not run.
  klovi::testing::writeFile(home.home() + "/.config/klovi/user-defaults.json",
                            "{\"wizard.completed\":true}");
  const std::string settings = home.home() + "/.config/klovi/env";
  const auto migrated = [&] {
    return std::filesystem::exists(settings) &&
           klovi::testing::readFile(settings).find("KLOVI_VOICE_CAPTURE") != std::string::npos;
  };
  AppModel model(laterSeams(home));
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.startAfterFirstFrame(model.serviceStarts(), true);
  shell.reopen();
  ASSERT_FALSE(migrated());

  // What a control that takes the key would find in the settings file.
  const auto seen = atFirstKey(shell, [&](QWidget&) { return migrated(); });
  ASSERT_TRUE(seen.has_value()) << "no control took the key";
  EXPECT_TRUE(*seen) << "the key came before the settings write";
}

// A new home's first start shows the walkthrough; the badge's watermark it
// makes is written with the services, not before the window's first frame.
TEST(DeferredStartTest, AFirstStartWritesItsDefaultsOnlyAfterTheFirstFrame) {
  testing::ShellHome home;
  const std::string path = home.home() + "/.config/klovi/user-defaults.json";
  klovi::app::UserDefaults defaults(platform::FileSystem::posix(), path);
  const auto watermark = [&] {
    return defaults.object(klovi::app::RecordingsActivityModel::kWatermarkKey);
  };
  const auto written = klovi::testing::readFile(path);
  AppModel model(laterSeams(home));
  ASSERT_TRUE(model.stack().has_value());
  ASSERT_FALSE(model.wizardCompleted());
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  const auto* activity = model.stack()->recordingsActivity.get();
  EXPECT_TRUE(activity->freshWatermarkPending());
  EXPECT_EQ(klovi::testing::readFile(path), written);
  std::vector<std::string> order;
  shell.startAfterFirstFrame(noted(model, order), true);
  shell.reopen();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(order, "last") == 1; }, kGuardMs));
  EXPECT_FALSE(activity->freshWatermarkPending());
  ASSERT_TRUE(watermark() && watermark()->stringValue()) << klovi::testing::readFile(path);
  EXPECT_EQ(klovi::app::RunOutcomeWatermark::decode(*watermark()->stringValue()),
            activity->watermark());
}

// The walkthrough's first frame comes before the desktop's answer on
// motion; a key pressed before the start-up's steps have run finds the
// walkthrough following the answer already.
TEST(DeferredStartTest, InputBeforeTheStepsFindsTheWalkthroughFollowingTheDesktopsMotion) {
  testing::ShellHome home;
  testing::ReducedMotionDesktop desktop;
  AppModel::Seams seams = laterSeams(home);
  seams.motion = desktop.motion.get();
  AppModel model(seams);
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  shell.startAfterFirstFrame(model.serviceStarts(), true);
  shell.reopen();
  const auto reduced =
      atFirstKey(shell, [](QWidget& control) { return kit::motionReduced(&control); });
  ASSERT_TRUE(reduced.has_value()) << "no control took the key";
  EXPECT_TRUE(*reduced) << "the key came before the walkthrough took the answer";
}

TEST(DeferredStartTest, AWindowLeftHiddenStartsTheServicesWithoutTheLaunchTasks) {
  testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  gui::testing::StandardErrorCapture err(home.path("stderr"));
  AppModel model(laterSeams(home));
  platform::ManualClock clock;
  AppShell shell(model, platform::ProcessTable::system(), clock, -1, "unix:path=/nowhere");
  std::vector<std::string> order;
  shell.startAfterFirstFrame(noted(model, order), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(order, "last") == 1; }, kGuardMs));
  EXPECT_FALSE(shell.window().isVisible());
  EXPECT_NE(model.stack()->outboxCount, nullptr);
  // The launch tasks wait for the window's appearance.
  shell.reopen();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return klovi::testing::readFile(home.path("stderr")).find("[app] plug-in sync done") !=
               std::string::npos;
      },
      kGuardMs));
  const auto lines = err.take("[app] ");
  EXPECT_LT(indexOf(lines, "[app] window shown"), indexOf(lines, "[app] plug-in sync done"))
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace klovi::gui::app
