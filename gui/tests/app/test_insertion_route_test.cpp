// The dictation settings' test insertion as the application runs it: over
// the application model's own live insertion (the one its dictation runtime
// inserts through), on a private Xvfb and a private desktop session with the
// accessibility bus (klovi/testing/accessibility_session.h), into a Qt text
// field in front (voice-capture's tests/programs/qt_text_field.cpp).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/testing/accessibility_session.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/capture/dictation_block_model.h"
#include "manual_scheduler.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildProcess;

// Holds the display, the session and the home; the model and the text field are locals of the test
// body, so they end before the servers they talk to.
class TestInsertionRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both servers are members and already constructed here. A machine without Xvfb skips the
    // test, while one whose Xvfb or session did not come up fails it.
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    ASSERT_TRUE(session_.started());
    testing::ShellHome::Options options;
    options.variables = {{"DISPLAY", xvfb_.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session_.sessionBusAddress()}};
    // Built here rather than with the other members because its variables need the display and bus
    // address of the running servers.
    home_ = std::make_unique<testing::ShellHome>(std::move(options));
  }

  // The Qt field with `text` and the cursor `cursor` characters in, in
  // front once it says so.
  std::unique_ptr<ChildProcess> startField(const std::string& text, int cursor) {
    std::vector<std::string> env = session_.applicationEnvironment();
    env.push_back(xvfb_.displayEnv());
    env.push_back("QT_QPA_PLATFORM=xcb");
    auto field = std::make_unique<ChildProcess>(
        std::vector<std::string>{KLOVI_QT_TEXT_FIELD, text, std::to_string(cursor)},
        klovi::testing::ChildOptions{.env = env});
    // Blocks until the field reports itself, so a caller never inserts before it is in front.
    EXPECT_EQ(field->readLine(), "ready\n");
    return field;
  }
  static std::string fieldText(ChildProcess& field) {
    field.send("text\n");
    std::string answer = field.readLine();
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    EXPECT_EQ(answer.rfind("text ", 0), 0u) << answer;
    // Drops the five characters of "text ". The min covers a short answer: an empty one gives
    // substr(0), where substr(5) would throw.
    return answer.substr(std::min<std::size_t>(answer.size(), 5));
  }

  // Runs the event loop until `ready`; false when it never came.
  static bool pumpUntil(const std::function<bool()>& ready) {
    // The bound counts rounds, not time, so an insertion that never finishes ends in false instead
    // of a hang. Events are handled between looks so that work posted to this thread can run.
    for (long i = 0; i < 20'000'000; ++i) {
      if (ready()) return true;
      QCoreApplication::processEvents();
      std::this_thread::yield();
    }
    // The last round's events may have made it ready after that round's look.
    return ready();
  }

  klovi::testing::XvfbServer xvfb_;
  klovi::testing::AccessibilitySession session_;
  std::unique_ptr<testing::ShellHome> home_;
};

TEST_F(TestInsertionRouteTest, WithAccessibilityChosenTheTestInsertsThroughTheAccessibilityBus) {
  const std::string envPath = home_->home() + "/.config/klovi/env";
  // The insertion choice is on disk before the model is built and before load() reads the same
  // file.
  klovi::testing::writeFile(
      envPath,
      "KLOVI_VOICE_CAPTURE=1\nKLOVI_DICTATION=1\nKLOVI_DICTATION_INSERTION=accessibility\n");
  AppModel model(home_->seams());
  // Cursor 8 stands just after "Ship it ", in front of "Friday".
  const std::unique_ptr<ChildProcess> field = startField("Ship it Friday", 8);

  klovi::app::SettingsModel settingsModel(model.services(), model.refusals());
  klovi::app::testing::ManualScheduler scheduler;
  klovi::app::SettingsAutoSaveController autoSave(settingsModel, scheduler, {});
  autoSave.configure(settingsModel.load(envPath), envPath);
  // Declared before `block`, as are the model and autoSave: its callbacks and pointers refer to
  // them, and locals are destroyed in reverse order.
  std::mutex mu;
  std::vector<std::string> logged;
  voice::DictationBlockModel::Params params;
  params.settings = &autoSave;
  // A fixed answer in place of a running dictation runtime; the insertion and the bus check below
  // do come from the model.
  params.runtime = [] {
    voice::DictationRuntimeState running;
    running.voiceCapture = true;
    running.dictation = true;
    running.hotkeyRaw = "alt+shift+space";
    running.hotkeyRegistered = true;
    return running;
  };
  params.insertionOS = [&model] { return model.liveInsertionOS(); };
  params.accessibilityBus = [&model] { return model.accessibilityBusReachable(); };
  params.configEnvPath = envPath;
  params.sys = &model.services();
  params.refusals = &model.refusals();
  // Pauses the block asks for take no time here.
  params.sleep = [](double) {};
  // The mutex lets a line arrive from a thread other than the test's.
  params.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(mu);
    logged.push_back(line);
  };
  voice::DictationBlockModel block(std::move(params));
  block.refreshTrust();
  EXPECT_EQ(block.accessibilityNote(),
            (voice::DictationBlockModel::Note{"Accessibility access is on.", false}));

  block.runTestInsertion();
  // Waits for the end of the run and for its result line, which is read straight after.
  ASSERT_TRUE(pumpUntil([&] { return !block.testRunning() && block.testLine().has_value(); }));
  const std::string line = *block.testLine();
  EXPECT_TRUE(line.starts_with("Inserted into ") && line.ends_with(" via Accessibility.")) << line;
  // The sentence lands at the cursor with nothing replaced and no space added before "Friday",
  // which an append or a whole-text overwrite would not give.
  EXPECT_EQ(fieldText(*field), "Ship it Hello from Klovi. Dictation test.Friday");
  std::lock_guard<std::mutex> hold(mu);
  // Exactly one line for one insertion; ASSERT also keeps logged[0] from being read when there is
  // none.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("test insertion inserted into ") &&
              logged[0].ends_with(" via accessibility"))
      << logged[0];
}

}  // namespace
}  // namespace klovi::gui::app
