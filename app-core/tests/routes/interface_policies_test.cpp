/*
 * Checks three small rules of the interface without any window: which info hint is open, where the
 * copy confirmation panel goes, and when a focus ring is drawn. Time, rectangles and input events
 * are passed in as plain values, so each case sets them directly and nothing waits.
 */
#include <gtest/gtest.h>

#include "klovi/app/routes/copy_confirmation.h"
#include "klovi/app/routes/focus_ring_policy.h"
#include "klovi/app/routes/info_hint_presentation.h"

namespace klovi::app {
namespace {

TEST(InfoHintPresentationTest, OneHintOpenAtATime) {
  InfoHintPresentation hints;
  hints.activate("a", 1);
  EXPECT_TRUE(hints.isOpen("a"));
  hints.activate("b", 2);
  EXPECT_FALSE(hints.isOpen("a"));
  EXPECT_TRUE(hints.isOpen("b"));
  // Activating the hint that is already open closes it.
  hints.activate("b", 3);
  EXPECT_EQ(hints.openID(), std::nullopt);
  // An empty id opens nothing. The state then equals a new one, so closing by a second activation
  // leaves no guard behind.
  hints.activate("", 4);
  EXPECT_FALSE(hints.isOpen(""));
  EXPECT_EQ(hints, InfoHintPresentation());
}

TEST(InfoHintPresentationTest, AHintClosedUnderThePointerIsHeldBackForUnderTwoSeconds) {
  struct Case {
    double activatedAt;
    bool opens;
  };
  // The hint is closed at 10. At 11.999 only 1.999 seconds have passed and it is held back, while
  // at 12.0 the two seconds are over. A time before the close, like 9.0, also opens it, so a clock
  // that steps back cannot lock the hint.
  const Case cases[] = {{11.5, false}, {11.999, false}, {12.0, true}, {9.0, true}};
  for (const auto& c : cases) {
    InfoHintPresentation hints;
    hints.activate("a", 0);
    // The true says the pointer was on the hint, which is what arms the guard.
    hints.close("a", true, 10);
    hints.activate("a", c.activatedAt);
    EXPECT_EQ(hints.isOpen("a"), c.opens) << c.activatedAt;
  }
  // The guard is spent by the activation it held back.
  InfoHintPresentation hints;
  hints.activate("a", 0);
  hints.close("a", true, 10);
  hints.activate("a", 11.5);
  hints.activate("a", 11.7);
  EXPECT_TRUE(hints.isOpen("a"));
}

TEST(InfoHintPresentationTest, ClosesAwayFromThePointerOrOfOtherHintsAreNotRemembered) {
  InfoHintPresentation hints;
  hints.activate("a", 0);
  hints.close("a", false, 10);
  hints.activate("a", 10.5);
  EXPECT_TRUE(hints.isOpen("a"));

  InfoHintPresentation remembered;
  remembered.activate("a", 0);
  remembered.close("a", true, 10);
  const auto before = remembered;
  remembered.close("b", true, 10.5);  // not open: nothing changes
  EXPECT_EQ(remembered, before);
  remembered.activate("b", 10.6);  // another hint is not held back
  EXPECT_TRUE(remembered.isOpen("b"));
  remembered.closeExplicitly("b");
  remembered.activate("a", 10.7);  // the remembered close of "a" was cleared by opening "b"
  EXPECT_TRUE(remembered.isOpen("a"));
  // Closing everything also has to work with a hint open, and must leave no trace of it.
  remembered.closeAll();
  EXPECT_EQ(remembered, InfoHintPresentation());
}

TEST(CopyConfirmationTest, PanelsSitBelowTheWindowTopOrInTheScreenCorner) {
  struct Case {
    const char* name;
    ScreenSize size;
    std::optional<ScreenRect> window;
    ScreenRect expected;
  };
  const ScreenRect screen{0, 0, 1440, 900};
  // The y axis points up. For the first window x is 100 + (1000 - 200) / 2 = 500 and y is 700 - 12
  // - 40 = 648, so the panel is centred and 12 below the top. Without a window it keeps 16 from
  // the right and top edges: 1440 - 200 - 16 = 1224 and 900 - 40 - 16 = 844. Results are held
  // inside that margin, and the left edge wins when the panel is too wide: -76 becomes 16.
  const Case cases[] = {
      {"window", {200, 40}, ScreenRect{100, 100, 1000, 600}, {500, 648, 200, 40}},
      {"no window", {200, 40}, std::nullopt, {1224, 844, 200, 40}},
      {"wider than the screen", {1500, 40}, std::nullopt, {16, 844, 1500, 40}},
      {"window off the right edge",
       {200, 40},
       ScreenRect{1300, 100, 600, 600},
       {1224, 648, 200, 40}},
      {"window below the screen", {200, 40}, ScreenRect{100, -700, 1000, 720}, {500, 16, 200, 40}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopyConfirmation::frame(c.size, c.window, screen), c.expected) << c.name;
  }
}

TEST(FocusRingPolicyTest, OnlyKeyboardFocusDrawsTheRing) {
  using E = InputEventType;
  struct Case {
    std::optional<E> event;
    bool pointerOn;
    bool fullKeyboardAccess;
    bool draws;
  };
  // Key events draw the ring even with the pointer on, and mouse presses and drags prevent it even
  // with full keyboard access. With no event, or one like scrolling that is neither, the ring
  // needs full keyboard access and the pointer off.
  const Case cases[] = {
      {E::keyDown, true, false, true},        {E::flagsChanged, false, false, true},
      {E::leftMouseDown, false, true, false}, {E::otherMouseDragged, false, true, false},
      {std::nullopt, false, true, true},      {std::nullopt, true, true, false},
      {std::nullopt, false, false, false},    {E::scrollWheel, false, true, true},
      {E::mouseMoved, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FocusRingPolicy::drawsRing(c.event, c.pointerOn, c.fullKeyboardAccess), c.draws)
        << (c.event ? static_cast<int>(*c.event) : -1) << " " << c.pointerOn << " "
        << c.fullKeyboardAccess;
  }
  // The origin is worked out without the keyboard access setting: with no event the pointer flag
  // alone decides, and a key event outweighs it.
  EXPECT_EQ(resolvedFocusOrigin(std::nullopt, false), FocusRingOrigin::keyboard);
  EXPECT_EQ(resolvedFocusOrigin(std::nullopt, true), FocusRingOrigin::pointer);
  EXPECT_EQ(resolvedFocusOrigin(E::keyUp, true), FocusRingOrigin::keyboard);
  EXPECT_FALSE(drawsRing(FocusRingOrigin::pointer));
}

}  // namespace
}  // namespace klovi::app
