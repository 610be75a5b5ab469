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
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "standard_error_capture.h"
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
  struct Witness : QObject {
    std::function<bool()> migrated;
    std::optional<bool> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && qobject_cast<QWidget*>(watched) != nullptr &&
          !seen) {
        seen = migrated();
      }
      return false;
    }
  } witness;
  witness.migrated = migrated;
  qApp->installEventFilter(&witness);
  QWindow* handle = shell.window().windowHandle();
  ASSERT_NE(handle, nullptr);
  // Delivered as the window system delivers it, to the window first, with
  // no turn of the event loop before it.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &press);
  qApp->removeEventFilter(&witness);
  ASSERT_TRUE(witness.seen.has_value()) << "no control took the key";
  EXPECT_TRUE(*witness.seen) << "the key came before the settings write";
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
