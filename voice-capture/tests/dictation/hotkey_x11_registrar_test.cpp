// Hotkeys on a private Xvfb, read on the Qt main loop as the application
// reads them: a second X connection of the test plays the user at the
// keyboard (XTest) and the other applications that hold combinations. The
// suspension's road runs on a session bus of the test's own and a real
// state folder.
#include "klovi/voice/dictation/hotkey_x11_registrar.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/dictation/hotkey_suspension_marker.h"
#include "signal_waiter.h"

// Xlib's headers last: their macros (None, Bool, Status, KeyPress) would
// spoil the ones above.
#include "klovi/testing/x_keyboard.h"

namespace klovi::voice {
namespace {

using Events = std::vector<HotkeyEvent>;
constexpr auto kPressed = HotkeyEvent::pressed;
constexpr auto kReleased = HotkeyEvent::released;

class HotkeyX11RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    connection_ = HotkeyConnection::open(xvfb_.display());
    ASSERT_TRUE(connection_->available());
    user_ = std::make_unique<testing::XClient>(xvfb_.display());
    ASSERT_TRUE(user_->connected());
  }

  std::function<void(HotkeyEvent)> recordInto(Events& events) {
    return [&events](HotkeyEvent e) { events.push_back(e); };
  }

  // Presses ctrl+f12, registered as a marker, and runs the main loop until
  // its release arrives: the server keeps its events in order, so every
  // event before it has been handled by then.
  void drain() {
    X11HotkeyRegistrar marker(HotkeyIdentity::dictation, connection_);
    bool released = false;
    ASSERT_TRUE(marker.registerHotkey(*HotkeySpec::parse("ctrl+f12"), [&](HotkeyEvent e) {
      if (e == kReleased) released = true;
    }));
    user_->chord({XK_Control_L}, XK_F12);
    ASSERT_TRUE(app::testing::runUntil([&] { return released; }));
  }

  testing::XvfbServer xvfb_;
  std::shared_ptr<HotkeyConnection> connection_;
  std::unique_ptr<testing::XClient> user_;
};

// The settings' clash warning asks the desktop: a combination another
// client grabbed is warned about; this application's own grab, and a
// combination nobody holds, are not.
TEST_F(HotkeyX11RegistrarTest, TheClashWarningNamesWhatAnotherClientHolds) {
  const DesktopHotkeyClash::HeldElsewhere held = [this](const HotkeySpec& spec) {
    return connection_->heldElsewhere(spec);
  };
  testing::XClient other(xvfb_.display());
  ASSERT_EQ(other.grab(XK_y, ControlMask | Mod1Mask), 0);
  EXPECT_EQ(DictationSettingsPolicy::hotkeySystemCollisionWarning(std::nullopt, "ctrl+alt+y", held),
            "ctrl+alt+y is already held by another app on this desktop, so Klovi can't listen for "
            "it. Choose another combo. The default is alt+shift+space.");

  X11HotkeyRegistrar quickNote(HotkeyIdentity::quickNote, connection_);
  ASSERT_TRUE(quickNote.registerHotkey(*HotkeySpec::parse("ctrl+shift+space"), {}));
  EXPECT_FALSE(connection_->heldElsewhere(*HotkeySpec::parse("ctrl+shift+space")));
  // Asking left this application's grab in place.
  EXPECT_EQ(other.grab(XK_space, ControlMask | ShiftMask), BadAccess);

  other.ungrab(XK_y, ControlMask | Mod1Mask);
  EXPECT_EQ(DictationSettingsPolicy::hotkeySystemCollisionWarning(std::nullopt, "ctrl+alt+y", held),
            std::nullopt);
  // Nothing of the probe stays grabbed.
  EXPECT_EQ(other.grabInEveryLockState(XK_y, ControlMask | Mod1Mask), 0);
}

TEST_F(HotkeyX11RegistrarTest, HeldHotkeyWithNumLockOnGivesOnePressedAndOneReleased) {
  X11HotkeyRegistrar registrar(HotkeyIdentity::quickNote, connection_);
  Events events;
  ASSERT_TRUE(registrar.registerHotkey(*HotkeySpec::parse("ctrl+shift+space"), recordInto(events)));
  user_->lockNumLock();
  ASSERT_NE(user_->lockedModifiers() & user_->numLockMask(), 0u);

  testing::KeyPressRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.started());
  // Repeats soon and fast, so holding the key briefly makes several.
  user_->setAutoRepeat(50, 20);

  user_->key(XK_Control_L, true);
  user_->key(XK_Shift_L, true);
  user_->key(XK_space, true);
  // Held until the keyboard has repeated the key a few times, the main loop
  // running meanwhile as it would.
  ASSERT_TRUE(
      app::testing::runUntil([&] { return recorder.presses(user_->keycode(XK_space)) >= 4; }));
  user_->key(XK_space, false);
  user_->key(XK_Shift_L, false);
  user_->key(XK_Control_L, false);
  drain();

  EXPECT_EQ(events, (Events{kPressed, kReleased}));
}

TEST_F(HotkeyX11RegistrarTest, CombinationAnotherClientGrabbedGivesFalseAndLeavesNothing) {
  testing::XClient holder(xvfb_.display());
  ASSERT_EQ(holder.grab(XK_space, ControlMask | ShiftMask), 0);

  X11HotkeyRegistrar registrar(HotkeyIdentity::quickNote, connection_);
  Events events;
  EXPECT_FALSE(
      registrar.registerHotkey(*HotkeySpec::parse("ctrl+shift+space"), recordInto(events)));
  EXPECT_FALSE(registrar.isRegistered());

  holder.ungrabAll();
  testing::XClient third(xvfb_.display());
  EXPECT_EQ(third.grabInEveryLockState(XK_space, ControlMask | ShiftMask), 0);
  third.ungrabAll();
  user_->chord({XK_Control_L, XK_Shift_L}, XK_space);
  drain();
  EXPECT_EQ(events, Events{});
}

TEST_F(HotkeyX11RegistrarTest, SecondRegistrationReplacesTheFirstAndDestructionUnregisters) {
  Events events;
  {
    X11HotkeyRegistrar registrar(HotkeyIdentity::quickNote, connection_);
    ASSERT_TRUE(registrar.registerHotkey(*HotkeySpec::parse("ctrl+alt+k"), recordInto(events)));
    ASSERT_TRUE(registrar.registerHotkey(*HotkeySpec::parse("cmd+shift+9"), recordInto(events)));
    testing::XClient other(xvfb_.display());
    // The first combination is free again; the second is held (cmd is Mod4).
    EXPECT_EQ(other.grabInEveryLockState(XK_k, ControlMask | Mod1Mask), 0);
    EXPECT_EQ(other.grab(XK_9, Mod4Mask | ShiftMask), BadAccess);
    user_->chord({XK_Super_L, XK_Shift_L}, XK_9);
    drain();
    EXPECT_EQ(events, (Events{kPressed, kReleased}));
  }
  testing::XClient other(xvfb_.display());
  EXPECT_EQ(other.grabInEveryLockState(XK_9, Mod4Mask | ShiftMask), 0);
}

TEST_F(HotkeyX11RegistrarTest, FailedSecondRegistrationLeavesTheRegistrarIdle) {
  testing::XClient holder(xvfb_.display());
  ASSERT_EQ(holder.grab(XK_d, ControlMask), 0);
  X11HotkeyRegistrar registrar(HotkeyIdentity::dictation, connection_);
  Events events;
  ASSERT_TRUE(registrar.registerHotkey(*HotkeySpec::parse("alt+d"), recordInto(events)));
  EXPECT_FALSE(registrar.registerHotkey(*HotkeySpec::parse("ctrl+d"), recordInto(events)));
  EXPECT_FALSE(registrar.isRegistered());
  // The first combination went with the failed attempt.
  testing::XClient other(xvfb_.display());
  EXPECT_EQ(other.grabInEveryLockState(XK_d, Mod1Mask), 0);
}

TEST_F(HotkeyX11RegistrarTest, SpecsWithoutAnXFormAreRefused) {
  X11HotkeyRegistrar registrar(HotkeyIdentity::quickNote, connection_);
  EXPECT_FALSE(registrar.registerHotkey(HotkeySpec{50, HotkeySpec::kControl}, nullptr));
  EXPECT_FALSE(registrar.registerHotkey(HotkeySpec{49, 0}, nullptr));
  EXPECT_FALSE(registrar.registerHotkey(HotkeySpec{49, HotkeySpec::kControl | 0x1}, nullptr));
  EXPECT_FALSE(registrar.isRegistered());
}

TEST(HotkeyX11RegistrarWithoutDisplayTest, EveryRegistrationAnswersFalse) {
  auto connection = HotkeyConnection::open("");
  EXPECT_FALSE(connection->available());
  X11HotkeyRegistrar registrar(HotkeyIdentity::dictation, connection);
  EXPECT_FALSE(registrar.registerHotkey(HotkeySpec::fallback(), [](HotkeyEvent) {}));
  registrar.unregister();
  EXPECT_EQ(registrar.identity(), HotkeyIdentity::dictation);
}

// Signals of com.brenlow.klovi on a bus, as klovi-menubar would hear them.
class BusListener {
 public:
  explicit BusListener(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    started_ = sd_bus_start(bus_) >= 0 &&
               sd_bus_add_match(bus_, nullptr, "type='signal',interface='com.brenlow.klovi'",
                                &BusListener::onSignal, this) >= 0;
  }
  ~BusListener() { sd_bus_flush_close_unref(bus_); }
  bool started() const { return started_; }

  // Members heard until `last` came (30 s at most without a message).
  std::vector<std::string> until(const std::string& last) {
    for (;;) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      if (!heard_.empty() && heard_.back() == last) return heard_;
      if (sd_bus_wait(bus_, 30'000'000) <= 0) return heard_;
    }
  }

 private:
  static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    static_cast<BusListener*>(data)->heard_.emplace_back(sd_bus_message_get_member(message));
    return 0;
  }
  sd_bus* bus_ = nullptr;
  bool started_ = false;
  std::vector<std::string> heard_;
};

TEST_F(HotkeyX11RegistrarTest, SuspensionTakesHotkeysDownWritesTheMarkerAndAnnouncesOnce) {
  testing::KeyringSession session(testing::KeyringSession::Service::none);
  ASSERT_TRUE(session.started());
  BusListener listener(session.address());
  ASSERT_TRUE(listener.started());
  auto busSignals = platform::makeSessionSignals(session.address());
  testing::TempDir state;
  auto& processes = platform::ProcessTable::system();
  HotkeySuspension suspension({platform::FileSystem::posix(), platform::Clock::real(), processes,
                               ::getpid(), HotkeySuspension::busPoster(*busSignals)});
  suspension.setStateDir(state.path());

  Events quickNoteEvents;
  const HotkeySpec spec = *HotkeySpec::parse("ctrl+shift+space");
  auto registrar = std::make_shared<X11HotkeyRegistrar>(HotkeyIdentity::quickNote, connection_);
  ASSERT_TRUE(registrar->registerHotkey(spec, recordInto(quickNoteEvents)));
  auto enrolment = suspension.enrol(registrar, spec, recordInto(quickNoteEvents));
  std::vector<bool> restored;
  enrolment->onRestoreAttempt = [&](bool ok) { restored.push_back(ok); };

  suspension.suspend("shortcut-field");
  suspension.suspend("second-field");
  EXPECT_FALSE(registrar->isRegistered());
  user_->chord({XK_Control_L, XK_Shift_L}, XK_space);
  drain();
  EXPECT_EQ(quickNoteEvents, Events{});
  {
    testing::XClient other(xvfb_.display());
    EXPECT_EQ(other.grabInEveryLockState(XK_space, ControlMask | ShiftMask), 0);
  }
  const auto marker = HotkeySuspensionMarker::read(platform::FileSystem::posix(), state.path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->pid, ::getpid());
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_TRUE(marker->honoured(now, [&](pid_t pid) {
    return HotkeySuspensionMarker::liveProcessStartedAt(processes, pid);
  }));
  ASSERT_TRUE(busSignals->post({"/com/brenlow/klovi", "com.brenlow.klovi", "Sentinel"}));
  EXPECT_EQ(listener.until("Sentinel"), (std::vector<std::string>{"HotkeysSuspended", "Sentinel"}));

  suspension.resume("shortcut-field");
  EXPECT_FALSE(registrar->isRegistered());
  suspension.resume("second-field");
  EXPECT_TRUE(registrar->isRegistered());
  EXPECT_EQ(restored, std::vector<bool>{true});
  EXPECT_EQ(HotkeySuspensionMarker::read(platform::FileSystem::posix(), state.path()),
            std::nullopt);
  user_->chord({XK_Control_L, XK_Shift_L}, XK_space);
  drain();
  EXPECT_EQ(quickNoteEvents, (Events{kPressed, kReleased}));
  ASSERT_TRUE(busSignals->post({"/com/brenlow/klovi", "com.brenlow.klovi", "Sentinel"}));
  EXPECT_EQ(listener.until("Sentinel"), (std::vector<std::string>{"HotkeysSuspended", "Sentinel",
                                                                  "HotkeysSuspended", "Sentinel"}));
}

}  // namespace
}  // namespace klovi::voice
