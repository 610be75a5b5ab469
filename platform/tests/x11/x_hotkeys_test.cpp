// XHotkeys against a private Xvfb: a second connection of the test plays the
// user at the keyboard (XTest) and, where a test needs one, the other
// application that holds a combination first.
#include "klovi/platform/x11/x_hotkeys.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "klovi/testing/xvfb_server.h"

// Xlib last: its macros (None, Bool, Status, KeyPress) would spoil the
// headers above.
#include "klovi/testing/x_keyboard.h"

namespace klovi::platform::x11 {
namespace {

using Events = std::vector<HotkeyTransition>;
constexpr auto kPressed = HotkeyTransition::pressed;
constexpr auto kReleased = HotkeyTransition::released;

using OtherClient = klovi::testing::XClient;
using klovi::testing::KeyPressRecorder;

class XHotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    hotkeys_ = XHotkeys::open(xvfb_.display());
    ASSERT_TRUE(hotkeys_->available());
    user_ = std::make_unique<OtherClient>(xvfb_.display());
    ASSERT_TRUE(user_->connected());
  }

  std::function<void(HotkeyTransition)> recordInto(Events& events) {
    return [&events](HotkeyTransition t) { events.push_back(t); };
  }

  // Dispatches until `done()` holds; false when the server stays silent for
  // 30 s (the test then fails on what it expected).
  bool pumpUntil(const std::function<bool()>& done) {
    while (!done()) {
      pollfd p{hotkeys_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) return false;
      if (!hotkeys_->dispatch()) return false;
    }
    return true;
  }

  // Presses and releases ctrl+f12, grabbed as a marker: the server keeps the
  // order of its events, so once the marker's release has come, every event
  // before it has been dispatched.
  void drain() {
    bool seen = false;
    const int marker = hotkeys_->grab("f12", kHotkeyControl, [&seen](HotkeyTransition t) {
      if (t == kReleased) seen = true;
    });
    ASSERT_GT(marker, 0);
    user_->key(XK_Control_L, true);
    user_->key(XK_F12, true);
    user_->key(XK_F12, false);
    user_->key(XK_Control_L, false);
    ASSERT_TRUE(pumpUntil([&] { return seen; }));
    hotkeys_->ungrab(marker);
  }

  testing::XvfbServer xvfb_;
  std::unique_ptr<XHotkeys> hotkeys_;
  std::unique_ptr<OtherClient> user_;
};

TEST_F(XHotkeysTest, HeldComboWithNumLockOnGivesOnePressAndOneRelease) {
  Events events;
  ASSERT_GT(hotkeys_->grab("space", kHotkeyControl | kHotkeyShift, recordInto(events)), 0);
  user_->lockNumLock();
  ASSERT_NE(user_->lockedModifiers() & user_->numLockMask(), 0u);

  KeyPressRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.started());
  // Repeats soon and fast, so holding the key briefly makes several.
  user_->setAutoRepeat(50, 20);

  user_->key(XK_Control_L, true);
  user_->key(XK_Shift_L, true);
  user_->key(XK_space, true);
  // Held until the keyboard has repeated the key a few times.
  ASSERT_TRUE(recorder.awaitPresses(user_->keycode(XK_space), 4));
  user_->key(XK_space, false);
  user_->key(XK_Shift_L, false);
  user_->key(XK_Control_L, false);
  drain();

  EXPECT_EQ(events, (Events{kPressed, kReleased}));
}

TEST_F(XHotkeysTest, ModifiersMustMatchExactly) {
  Events events;
  ASSERT_GT(hotkeys_->grab("space", kHotkeyControl | kHotkeyShift, recordInto(events)), 0);
  // ctrl+space alone and ctrl+alt+shift+space are other combinations.
  user_->key(XK_Control_L, true);
  user_->key(XK_space, true);
  user_->key(XK_space, false);
  user_->key(XK_Shift_L, true);
  user_->key(XK_Alt_L, true);
  user_->key(XK_space, true);
  user_->key(XK_space, false);
  user_->key(XK_Alt_L, false);
  user_->key(XK_Shift_L, false);
  user_->key(XK_Control_L, false);
  drain();
  EXPECT_EQ(events, Events{});
}

TEST_F(XHotkeysTest, CombinationHeldByAnotherClientIsRefusedAndNothingStaysGrabbed) {
  OtherClient holder(xvfb_.display());
  // The other application holds it in one lock state only: that is enough
  // to refuse the whole hotkey.
  const unsigned numLockHeld = ControlMask | ShiftMask | holder.numLockMask();
  ASSERT_EQ(holder.grab(XK_space, numLockHeld), 0);

  Events events;
  EXPECT_EQ(hotkeys_->grab("space", kHotkeyControl | kHotkeyShift, recordInto(events)), 0);

  // The holder keeps its grab: a third client cannot take that state.
  OtherClient third(xvfb_.display());
  EXPECT_EQ(third.grab(XK_space, numLockHeld), BadAccess);
  // Once the holder lets go, every lock state is free: the refused grab left
  // nothing behind.
  holder.ungrab(XK_space, numLockHeld);
  EXPECT_EQ(third.grabInEveryLockState(XK_space, ControlMask | ShiftMask), 0);
}

// The probe answers what another client holds, leaves nothing grabbed of
// its own, and never disturbs a grab of its own object.
TEST_F(XHotkeysTest, ProbeSeesAnotherClientsGrabAndLeavesNothingBehind) {
  OtherClient holder(xvfb_.display());
  // Held in the NumLock state only: still held.
  const unsigned numLockHeld = ControlMask | Mod1Mask | holder.numLockMask();
  ASSERT_EQ(holder.grab(XK_k, numLockHeld), 0);
  EXPECT_EQ(hotkeys_->heldElsewhere("k", kHotkeyControl | kHotkeyAlt), true);
  // Other modifiers make another combination.
  EXPECT_EQ(hotkeys_->heldElsewhere("k", kHotkeyControl), false);
  EXPECT_EQ(hotkeys_->heldElsewhere("k", kHotkeyControl | kHotkeyAlt | kHotkeyShift), false);
  // The holder keeps its grab.
  OtherClient third(xvfb_.display());
  EXPECT_EQ(third.grab(XK_k, numLockHeld), BadAccess);
  holder.ungrab(XK_k, numLockHeld);
  EXPECT_EQ(hotkeys_->heldElsewhere("k", kHotkeyControl | kHotkeyAlt), false);
  // Asking grabbed nothing for good: every lock state is free for another.
  EXPECT_EQ(third.grabInEveryLockState(XK_k, ControlMask | Mod1Mask), 0);
  third.ungrabAll();

  // Its own grab is not another client's, and asking keeps it.
  Events events;
  ASSERT_GT(hotkeys_->grab("j", kHotkeyControl | kHotkeyShift, recordInto(events)), 0);
  EXPECT_EQ(hotkeys_->heldElsewhere("j", kHotkeyControl | kHotkeyShift), false);
  EXPECT_EQ(third.grab(XK_j, ControlMask | ShiftMask), BadAccess);

  for (const char* key : {"enter", "f13", ""}) {
    EXPECT_EQ(hotkeys_->heldElsewhere(key, kHotkeyControl), std::nullopt) << key;
  }
  EXPECT_EQ(hotkeys_->heldElsewhere("k", 0), std::nullopt);
}

TEST_F(XHotkeysTest, UngrabFreesTheCombinationAndSilencesIt) {
  Events events;
  const int id = hotkeys_->grab("k", kHotkeyAlt | kHotkeySuper, recordInto(events));
  ASSERT_GT(id, 0);
  // The same combination twice from one object is refused too.
  EXPECT_EQ(hotkeys_->grab("k", kHotkeyAlt | kHotkeySuper, recordInto(events)), 0);
  OtherClient other(xvfb_.display());
  EXPECT_EQ(other.grab(XK_k, Mod1Mask | Mod4Mask), BadAccess);

  hotkeys_->ungrab(id);
  hotkeys_->ungrab(id);  // harmless
  user_->key(XK_Alt_L, true);
  user_->key(XK_Super_L, true);
  user_->key(XK_k, true);
  user_->key(XK_k, false);
  user_->key(XK_Super_L, false);
  user_->key(XK_Alt_L, false);
  drain();
  EXPECT_EQ(events, Events{});
  EXPECT_EQ(other.grabInEveryLockState(XK_k, Mod1Mask | Mod4Mask), 0);
}

TEST_F(XHotkeysTest, KeysAndModifiersOutsideTheGrammarAreRefused) {
  Events events;
  for (const char* key : {"enter", "f13", "f0", "F1", "", "tab", "+"}) {
    EXPECT_EQ(hotkeys_->grab(key, kHotkeyControl, recordInto(events)), 0) << key;
  }
  EXPECT_EQ(hotkeys_->grab("a", 0, recordInto(events)), 0);
  EXPECT_EQ(hotkeys_->grab("a", 1u << 4, recordInto(events)), 0);
}

TEST_F(XHotkeysTest, ServerGoingAwayLeavesItUnavailableWithoutEndingTheProcess) {
  Events events;
  ASSERT_GT(hotkeys_->grab("space", kHotkeyControl | kHotkeyShift, recordInto(events)), 0);
  user_.reset();
  xvfb_.stop();
  pollfd p{hotkeys_->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1);
  EXPECT_FALSE(hotkeys_->dispatch());
  EXPECT_FALSE(hotkeys_->available());
  EXPECT_EQ(hotkeys_->fd(), -1);
  EXPECT_EQ(hotkeys_->grab("a", kHotkeyControl, recordInto(events)), 0);
  EXPECT_EQ(events, Events{});
}

TEST(XHotkeysWithoutDisplayTest, IsUnavailableAndRefusesEveryGrab) {
  for (const std::string display : {"", ":4093"}) {
    auto hotkeys = XHotkeys::open(display);
    EXPECT_FALSE(hotkeys->available()) << display;
    EXPECT_EQ(hotkeys->fd(), -1);
    EXPECT_EQ(hotkeys->grab("space", kHotkeyControl, [](HotkeyTransition) {}), 0);
    EXPECT_FALSE(hotkeys->dispatch());
    hotkeys->ungrab(1);
  }
}

TEST(HotkeyKeysymTest, NamesTheKeysOfTheGrammar) {
  struct Case {
    const char* name;
    unsigned long keysym;
  };
  for (const Case& c :
       {Case{"space", XK_space}, Case{"a", XK_a}, Case{"z", XK_z}, Case{"0", XK_0}, Case{"9", XK_9},
        Case{"f1", XK_F1}, Case{"f10", XK_F10}, Case{"f12", XK_F12}, Case{"f13", 0}, Case{"f01", 0},
        Case{"A", 0}, Case{"Space", 0}, Case{"10", 0}}) {
    EXPECT_EQ(hotkeyKeysym(c.name), c.keysym) << c.name;
  }
}

}  // namespace
}  // namespace klovi::platform::x11
