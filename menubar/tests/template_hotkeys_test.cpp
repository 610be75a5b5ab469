// The template roster in the menu and on the keyboard, through the
// controller: a real roster file, real start and stop scripts in a
// temporary home, a private X server whose keys the test presses through
// XTest (and grabs itself, as another program would), the suspension
// marker as real files naming real processes, and its announcement on a
// session bus of the test's own.
#include <gtest/gtest.h>

#include <QTest>
#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/platform/session_bus_watch.h"
#include "klovi/platform/session_signals.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/hotkey_suspension_marker.h"
#include "support/controller_fixture.h"
#include "support/script_home.h"
// Last: Xlib's macros spoil other headers.
#include "klovi/testing/x_keyboard.h"

namespace klovi::menubar {
namespace {

using namespace std::chrono_literals;
using testing::titleOf;

// X's error code for a grab that another client already holds; a grab that succeeds gives 0 in
// these tests.
constexpr int kBadAccess = 10;

// The scripts append to one log, so a test compares its whole text so far, not just the newest
// line. What the controller should meet at launch (roster, display, rival grabs) is set up before
// start().
class TemplateHotkeysTest : public testing::ControllerFixture {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the tests use `keyboard_`
  // unchecked. The start script's `${...-unset}` substitutes only for a missing variable: one set
  // to nothing logs "start ", a missing one "start unset".
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_.emplace();
    ASSERT_TRUE(xvfb_->started());
    display_ = xvfb_->display();
    keyboard_.emplace(display_);
    ASSERT_TRUE(keyboard_->connected());
    // Each start writes the template it was given (or "unset") and ends.
    testing::writeScript(
        tmp_ / "home/.local/bin/klovi-record-start",
        "printf 'start %s\\n' \"${KLOVI_TEMPLATE_ID-unset}\" >> '" + runs() + "'\n");
    testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                         "printf 'stop\\n' >> '" + runs() + "'\n");
  }

  std::string runs() const { return tmp_ / "runs"; }
  std::string roster() const { return tmp_ / "home/.config/klovi/template-shortcuts.json"; }
  void writeRoster(const std::string& text) {
    std::filesystem::create_directories(tmp_ / "home/.config/klovi");
    klovi::testing::writeFile(roster(), text);
  }
  // Ctrl+Alt+K for the one-on-one, Ctrl+Super+R for a plain start.
  void writeTwoHotkeys() {
    // Retro has no hotkey, so this roster registers 2, not 3. Both modifier sums hold 4096 for
    // Ctrl: 4352 adds 256 for Super, 6144 adds 2048 for Alt.
    writeRoster(
        "{\"v\":1,\"start\":{\"key_code\":15,\"modifiers\":4352},\"shortcuts\":["
        "{\"id\":\"builtin.one-on-one\",\"name\":\"1:1 & catch-up\",\"hotkey\":"
        "{\"key_code\":40,\"modifiers\":6144}},"
        "{\"id\":\"user.retro\",\"name\":\"Retro\"}]}");
  }
  // Waits until the scripts have written `lines` lines; their text.
  std::string awaitRuns(std::size_t lines) {
    std::string text;
    // Needs start() first. The wait keeps Qt's events running and also asks that the script has
    // ended, since a press made while one is in flight is dropped and the test's next step would
    // be lost. `lines` counts from the start of the test; surplus lines end the wait too and show
    // when the caller compares the text. After a timeout the text so far is still returned.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          text = std::filesystem::exists(runs()) ? klovi::testing::readFile(runs()) : "";
          return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines &&
                 !controller_->scripts().inFlight();
        },
        30'000))
        << text;
    return text;
  }
  std::vector<std::string> submenu() {
    std::vector<std::string> titles;
    if (QMenu* menu = row("Start recording")->menu()) {
      for (const QAction* action : menu->actions()) {
        titles.push_back(action->isSeparator() ? "-" : titleOf(action));
      }
    }
    return titles;
  }
  // Needs the submenu to exist, so a good roster has to be loaded first. An ampersand in a name is
  // asked for doubled.
  QAction* submenuRow(std::string_view title) {
    for (QAction* action : row("Start recording")->menu()->actions()) {
      if (titleOf(action) == title) return action;
    }
    ADD_FAILURE() << "no row " << title;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the keyboard's connection closes while its server
  // still runs.
  std::optional<klovi::testing::XvfbServer> xvfb_;
  std::optional<klovi::testing::XClient> keyboard_;
};

TEST_F(TemplateHotkeysTest, TheRosterBecomesTheStartSubmenuAndItsRowsStartWithTheirTemplate) {
  writeTwoHotkeys();
  auto& controller = start();
  // Qt reads a single "&" in an action's text as a mnemonic mark, so the roster's "1:1 & catch-up"
  // has to arrive as "&&" to be shown with its ampersand.
  EXPECT_EQ(submenu(),
            (std::vector<std::string>{"Default template", "-", "1:1 && catch-up", "Retro"}));
  submenuRow("Retro")->trigger();
  EXPECT_EQ(awaitRuns(1), "start user.retro\n");
  submenuRow("Default template")->trigger();
  EXPECT_EQ(awaitRuns(2), "start user.retro\nstart \n") << "a plain start's template is empty";
  // "Start recording" itself starts nothing while it holds the submenu.
  row("Start recording")->trigger();
  // Handles the events already pending, so that a start put off to the event loop would show in
  // the check below.
  QTest::qWait(0);
  EXPECT_FALSE(controller.scripts().inFlight().has_value());

  // A roster gone gives the plain row back, which starts plainly.
  std::filesystem::remove(roster());
  controller.refresh();
  EXPECT_EQ(row("Start recording")->menu(), nullptr);
  row("Start recording")->trigger();
  EXPECT_EQ(awaitRuns(3), "start user.retro\nstart \nstart \n");
}

TEST_F(TemplateHotkeysTest, WhileAScriptRunsBothRecordingRowsAreOff) {
  const std::string gate = tmp_ / "gate";
  // Opening a FIFO for reading blocks until someone opens it for writing, so the script stays in
  // flight until the test writes to the gate, with no sleep to tune.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-start", "read line < '" + gate + "'\n");
  auto& controller = start();
  EXPECT_TRUE(row("Start recording")->isEnabled());
  controller.startRecording();
  controller.refresh();
  EXPECT_FALSE(row("Start recording")->isEnabled());
  EXPECT_FALSE(row("Stop recording")->isEnabled());
  klovi::testing::writeFile(gate, "go\n");
  // This start script logs nothing, so awaitRuns() could not see it end; the wait asks the
  // controller instead.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !controller.scripts().inFlight().has_value(); }, 30'000));
  EXPECT_TRUE(row("Start recording")->isEnabled()) << "the completion refreshed the menu";
}

TEST_F(TemplateHotkeysTest, APressStartsItsTemplateAndAnyPressStopsALiveRecording) {
  writeTwoHotkeys();
  auto& controller = start();
  ASSERT_EQ(controller.hotkeys().registered(), 2u);
  keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_k);
  EXPECT_EQ(awaitRuns(1), "start builtin.one-on-one\n");
  keyboard_->chord({XK_Control_L, XK_Super_L}, XK_r);
  EXPECT_EQ(awaitRuns(2), "start builtin.one-on-one\nstart \n");

  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  recordingSince(recorder, 5s);
  // The chord that started the one-on-one above now logs "stop": while a recording is live, the
  // template behind a press does not matter.
  keyboard_->chord({XK_Control_L, XK_Alt_L}, XK_k);
  EXPECT_EQ(awaitRuns(3), "start builtin.one-on-one\nstart \nstop\n");
}

TEST_F(TemplateHotkeysTest, APressIsIgnoredWhileAScriptRunsOrAStartIsUnderWay) {
  writeTwoHotkeys();
  const std::string gate = tmp_ / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  testing::writeScript(tmp_ / "home/.local/bin/klovi-record-stop",
                       "read line < '" + gate + "'\nprintf 'stop\\n' >> '" + runs() + "'\n");
  auto& controller = start();
  controller.stopRecording();
  // Called directly and not through the X server, so both presses surely arrive while the stop
  // script is still held at the gate. A press that was queued instead of dropped could add a
  // "start" line to the log.
  controller.hotkeyPressed("builtin.one-on-one");
  controller.hotkeyPressed(std::nullopt);
  klovi::testing::writeFile(gate, "go\n");
  EXPECT_EQ(awaitRuns(1), "stop\n");

  // record-start holds meeting-starting while it brings a recording up.
  write("meeting-starting",
        "pid=" + std::to_string(::getpid()) + "\nstarted_at=" +
            std::to_string(
                std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count()) +
            "\n");
  // The marker written above names this test's own living process and is 0 s old by the fixture's
  // clock, so it counts as a start under way although no script is in flight.
  controller.hotkeyPressed("builtin.one-on-one");
  QTest::qWait(0);
  EXPECT_FALSE(controller.scripts().inFlight().has_value());
  EXPECT_EQ(klovi::testing::readFile(runs()), "stop\n");
}

TEST_F(TemplateHotkeysTest, ATakenCombinationIsSkippedAndItsRowStillStarts) {
  // An X grab matches the exact modifier state, Caps Lock and Num Lock included, so the rival
  // takes the combination in each lock state. It does so before start(), when the helper registers
  // its own.
  ASSERT_EQ(keyboard_->grabInEveryLockState(XK_k, ControlMask | Mod1Mask), 0);
  writeTwoHotkeys();
  auto& controller = start();
  EXPECT_EQ(controller.hotkeys().registered(), 1u) << "only the plain start's";
  submenuRow("1:1 && catch-up")->trigger();
  EXPECT_EQ(awaitRuns(1), "start builtin.one-on-one\n");
  keyboard_->ungrabAll();
}

TEST_F(TemplateHotkeysTest, ALiveMarkerDropsEveryGrabAndAStaleOneBringsThemBack) {
  writeTwoHotkeys();
  auto& controller = start();
  ASSERT_EQ(controller.hotkeys().registered(), 2u);
  // The test's own grab serves as a probe: BadAccess shows that the helper holds the combination,
  // 0 that it let go.
  EXPECT_EQ(keyboard_->grab(XK_k, ControlMask | Mod1Mask), kBadAccess) << "the helper holds it";

  testing::Standin owner(tmp_ / "apps/klovi-app");
  const long long now =
      std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  // The real start time of the process ties the marker to this one process: a pid alone could
  // later belong to another.
  const auto started =
      static_cast<long long>(*platform::ProcessTable::system().startedAt(owner.pid()));
  const std::string pid = "pid=" + std::to_string(owner.pid()) + "\n";
  write("hotkeys-suspended", pid + "started_at=" + std::to_string(now - 5) +
                                 "\nowner_started_at=" + std::to_string(started) + "\n");
  controller.refresh();
  EXPECT_EQ(controller.hotkeys().registered(), 0u);
  EXPECT_EQ(keyboard_->grab(XK_k, ControlMask | Mod1Mask), 0) << "the combination is free";
  // The successful probe now holds Ctrl+Alt+K itself; kept, it would block the helper from taking
  // the combination back, and the counts of 2 below would come out as 1.
  keyboard_->ungrabAll();

  // Stale markers read as none on the next poll: past 600 s, unproven past
  // 30 s, a reused pid, a dead writer.
  const std::string stale[] = {
      pid + "started_at=" + std::to_string(now - 601) +
          "\nowner_started_at=" + std::to_string(started) + "\n",
      pid + "started_at=" + std::to_string(now - 31) + "\n",
      pid + "started_at=" + std::to_string(now - 5) +
          "\nowner_started_at=" + std::to_string(started - 5) + "\n",
  };
  // Each text breaks one rule and keeps to the others: 601 s old with the right owner time, 31 s
  // old with no owner time, and 5 s old with an owner time 5 s off.
  for (const auto& text : stale) {
    // A live marker first (1 s old, so within the 30 s allowed without an owner time) drops the
    // grabs again. Without this step the 2 expected below could be left over from the round
    // before.
    write("hotkeys-suspended", pid + "started_at=" + std::to_string(now - 1) + "\n");
    controller.refresh();
    ASSERT_EQ(controller.hotkeys().registered(), 0u) << text;
    write("hotkeys-suspended", text);
    controller.refresh();
    EXPECT_EQ(controller.hotkeys().registered(), 2u) << text;
  }
  write("hotkeys-suspended", pid + "started_at=" + std::to_string(now - 1) + "\n");
  controller.refresh();
  ASSERT_EQ(controller.hotkeys().registered(), 0u);
  owner.process().kill(SIGKILL);
  // Reaps the child: a killed process keeps its pid as a zombie until it is waited for. The marker
  // is still only 1 s old, so the writer's death alone makes it stale.
  owner.process().wait();
  controller.refresh();
  EXPECT_EQ(controller.hotkeys().registered(), 2u) << "its writer died";
}

TEST_F(TemplateHotkeysTest, TheBusAnnouncementChangesTheHoldAtOnce) {
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  ASSERT_TRUE(session.started());
  auto bus = platform::SessionBusWatch::open(session.address());
  // Set before start(), so that the controller has the bus from launch.
  bus_ = bus.get();
  writeTwoHotkeys();
  auto& controller = start();
  ASSERT_EQ(controller.hotkeys().registered(), 2u);
  const long long now =
      std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  write("hotkeys-suspended",
        "pid=" + std::to_string(::getpid()) + "\nstarted_at=" + std::to_string(now) + "\n");
  // No poll runs (the timer is off): only the announcement can tell.
  auto announcer = platform::makeSessionSignals(session.address());
  // The file changes first and the signal follows, here and at the removal below. Sent earlier,
  // the signal could make the controller read the old state, and with no poll running nothing
  // would make it look again.
  ASSERT_TRUE(announcer->post(voice::HotkeySuspensionMarker::busSignal()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.hotkeys().registered() == 0; }, 30'000));
  remove("hotkeys-suspended");
  ASSERT_TRUE(announcer->post(voice::HotkeySuspensionMarker::busSignal()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.hotkeys().registered() == 2; }, 30'000));
}

TEST_F(TemplateHotkeysTest, ABadRosterGivesThePlainMenuAndNoGrab) {
  const std::string good =
      "{\"v\":1,\"start\":{\"key_code\":15,\"modifiers\":4352},\"shortcuts\":["
      "{\"id\":\"a\",\"name\":\"A\",\"hotkey\":{\"key_code\":40,\"modifiers\":6144}}]}";
  // The texts are built to be wrong in one way. `good` opens with the six characters {"v":1, so
  // substr(6) keeps everything from the comma on. The padding is spaces, which JSON allows at the
  // end, so only the size is at fault. In the last text the hotkey sits on the second "a": 0 grabs
  // shows that the whole roster is refused, not just the repeat.
  const std::pair<const char*, std::string> bad[] = {
      {"another version", "{\"v\":2" + good.substr(6)},
      {"2 MiB + 1 bytes", good + std::string(ShortcutRoster::kMaxBytes + 1 - good.size(), ' ')},
      {"a field of the wrong type",
       "{\"v\":1,\"shortcuts\":[{\"id\":\"a\",\"name\":\"A\",\"hotkey\":{\"key_code\":\"40\","
       "\"modifiers\":6144}}]}"},
      {"a repeated id",
       "{\"v\":1,\"shortcuts\":[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"a\",\"name\":\"B\","
       "\"hotkey\":{\"key_code\":40,\"modifiers\":6144}}]}"},
  };
  writeRoster(good);
  auto& controller = start();
  ASSERT_EQ(controller.hotkeys().registered(), 2u);
  for (const auto& [name, text] : bad) {
    writeRoster(text);
    controller.refresh();
    EXPECT_EQ(row("Start recording")->menu(), nullptr) << name;
    EXPECT_EQ(controller.hotkeys().registered(), 0u) << name;
    // Back to 2 grabs between cases, so that the next 0 comes from its own bad text and not from
    // the one before.
    writeRoster(good);
    controller.refresh();
    ASSERT_EQ(controller.hotkeys().registered(), 2u) << name;
  }
}

TEST_F(TemplateHotkeysTest, WithoutADisplayNoHotkeyRegistersAndTheRowsStillWork) {
  // The X server still runs, but the controller is started without its name. Starting from a row
  // does not depend on a grab, so the script runs all the same.
  display_.clear();
  writeTwoHotkeys();
  auto& controller = start();
  EXPECT_EQ(controller.hotkeys().registered(), 0u);
  submenuRow("1:1 && catch-up")->trigger();
  EXPECT_EQ(awaitRuns(1), "start builtin.one-on-one\n");
}

}  // namespace
}  // namespace klovi::menubar
