// The X11 facilities against a private Xvfb, with this test playing the
// other clients over connections of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "klovi/platform/internal/x_refusing_key_events.h"
#include "klovi/platform/x11/x_display.h"
#include "klovi/platform/x11/x_front_app.h"
#include "klovi/platform/x11/x_key_events.h"
#include "klovi/platform/x11/x_pasteboard.h"
#include "klovi/platform/x11/x_secure_input.h"
#include "klovi/testing/xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would clash with GoogleTest's
// names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace klovi::platform::x11 {
namespace {

TEST(X11UnavailableTest, NoDisplayGivesNoFacility) {
  // An empty name (DISPLAY unset) and a display nobody serves.
  for (const std::string name : {"", ":9171", "nonsense"}) {
    EXPECT_EQ(XDisplay::open(name), nullptr) << name;
    EXPECT_EQ(openXPasteboard(name), nullptr) << name;
    EXPECT_EQ(openXKeyEvents(name), nullptr) << name;
    EXPECT_EQ(openXFrontApp(name), nullptr) << name;
    EXPECT_EQ(openXSecureInput(name), nullptr) << name;
  }
}

TEST(PlainTextTargetsTest, StringOnlyWhereLatin1Holds) {
  EXPECT_EQ(plainTextTargets("café"), (ClipboardTargets{{"UTF8_STRING", "café"},
                                                        {"text/plain;charset=utf-8", "café"},
                                                        {"TEXT", "café"},
                                                        {"STRING", "caf\xe9"}}));
  EXPECT_EQ(plainTextTargets("🙂"),
            (ClipboardTargets{
                {"UTF8_STRING", "🙂"}, {"text/plain;charset=utf-8", "🙂"}, {"TEXT", "🙂"}}));
}

class X11FacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    other_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_ != nullptr) XCloseDisplay(other_);
  }

  // A top-level window of the other client with WM_CLASS and, when given,
  // _NET_WM_PID.
  Window window(const char* className, std::optional<unsigned long> pid) {
    const Window w = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 50, 50, 0, 0, 0);
    std::string instance = "instance";
    std::string cls = className;
    XClassHint hint{instance.data(), cls.data()};
    XSetClassHint(other_, w, &hint);
    if (pid) {
      XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&*pid), 1);
    }
    XMapWindow(other_, w);
    XSync(other_, False);
    return w;
  }

  klovi::testing::XvfbServer xvfb_;
  Display* other_ = nullptr;
};

// A failed request is kept until it is taken, and one discarded is gone,
// so the next call of a facility does not inherit it; taking waits for
// requests still in flight.
TEST_F(X11FacilitiesTest, ARecordedErrorIsTakenOnceOrDiscarded) {
  auto display = XDisplay::open(xvfb_.display());
  ASSERT_NE(display, nullptr);
  const Window absent = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(other_, absent);
  XSync(other_, False);

  XMapWindow(display->raw(), absent);
  EXPECT_EQ(display->takeError(), BadWindow);
  EXPECT_EQ(display->takeError(), std::nullopt);

  XMapWindow(display->raw(), absent);
  XSync(display->raw(), False);
  display->discardError();
  EXPECT_EQ(display->takeError(), std::nullopt);
}

TEST_F(X11FacilitiesTest, OneOwnerServesEveryTargetToAnother) {
  auto owner = openXPasteboard(xvfb_.display());
  auto reader = openXPasteboard(xvfb_.display());
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->read(), ClipboardTargets{});
  const auto before = reader->changeCount();
  ASSERT_TRUE(before.has_value());
  // Bytes of every value, a NUL among them, and a large one.
  const ClipboardTargets content{{"image/png", std::string("\x89PNG\0\1", 6)},
                                 {"UTF8_STRING", "grüße"},
                                 {"application/x-big", std::string(300000, 'b')}};
  ASSERT_TRUE(owner->own(content));
  EXPECT_EQ(reader->changeCount(), *before + 1);
  EXPECT_EQ(reader->read(), content);
  // The owner answers from what it holds.
  EXPECT_EQ(owner->read(), content);
  // Giving it up leaves no owner, which also counts as a change.
  ASSERT_TRUE(owner->own({}));
  EXPECT_EQ(reader->changeCount(), *before + 2);
  EXPECT_EQ(reader->read(), ClipboardTargets{});
}

TEST_F(X11FacilitiesTest, ASecondOwnerTakesTheClipboardAway) {
  auto first = openXPasteboard(xvfb_.display());
  auto second = openXPasteboard(xvfb_.display());
  ASSERT_TRUE(first->own(plainTextTargets("one")));
  ASSERT_TRUE(second->own(plainTextTargets("two")));
  EXPECT_EQ(first->read(), plainTextTargets("two"));
  // The count of the one that lost it saw both changes.
  EXPECT_EQ(first->changeCount(), 2u);
}

TEST_F(X11FacilitiesTest, AnOwnerThatNeverAnswersFailsTheRead) {
  // The other client owns the clipboard and never handles a request.
  const Window w = window("Hung", std::nullopt);
  XSetSelectionOwner(other_, XInternAtom(other_, "CLIPBOARD", False), w, CurrentTime);
  XSync(other_, False);
  auto reader = openXPasteboard(xvfb_.display());
  EXPECT_EQ(reader->read(), std::nullopt);
}

// The other client owns the clipboard and sends its text in the
// incremental protocol, `chunk` bytes at a time, until `read` is done.
template <typename Done>
void serveIncrementally(Display* dpy, const std::string& text, std::size_t chunk, Done done) {
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  std::size_t sent = 0;
  bool sending = false;
  Window requestor = None;
  Atom property = None;
  const int fd = ConnectionNumber(dpy);
  while (!done()) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == SelectionRequest) {
        const auto& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = clipboard;
        reply.target = request.target;
        reply.property = request.property;
        reply.time = request.time;
        if (request.target == targets) {
          const unsigned long atoms[] = {targets, utf8};
          XChangeProperty(dpy, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(atoms), 2);
        } else {
          requestor = request.requestor;
          property = request.property;
          XSelectInput(dpy, requestor, PropertyChangeMask);
          const unsigned long size = text.size();
          XChangeProperty(dpy, requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          sending = true;
          sent = 0;
        }
        XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
      } else if (event.type == PropertyNotify && sending && event.xproperty.window == requestor &&
                 event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
        // Each deletion asks for the next chunk; an empty one ends it.
        const std::size_t size = std::min(chunk, text.size() - sent);
        XChangeProperty(dpy, requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data() + sent),
                        static_cast<int>(size));
        sent += size;
        if (size == 0) sending = false;
        XFlush(dpy);
      }
    }
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, 20);
  }
}

TEST_F(X11FacilitiesTest, AnIncrementalOwnerIsReadWhole) {
  const Window w = window("Big", std::nullopt);
  XSetSelectionOwner(other_, XInternAtom(other_, "CLIPBOARD", False), w, CurrentTime);
  XSync(other_, False);
  auto reader = openXPasteboard(xvfb_.display());
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "chunk " + std::to_string(i) + "; ";
  auto read = std::async(std::launch::async, [&] { return reader->read(); });
  serveIncrementally(other_, text, 4096, [&] {
    return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(read.get(), (ClipboardTargets{{"UTF8_STRING", text}}));
}

TEST_F(X11FacilitiesTest, FrontAppIsTheActiveWindowElseTheFocus) {
  auto front = openXFrontApp(xvfb_.display());
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->front(), std::nullopt);

  const Window focused = window("Focused", 4242);
  XSetInputFocus(other_, focused, RevertToParent, CurrentTime);
  XSync(other_, False);
  EXPECT_EQ(front->front(), (FrontWindow{"Focused", "instance", 4242}));

  // What the window manager names active wins over the focus.
  const Window active = window("Active", std::nullopt);
  const unsigned long id = active;
  XChangeProperty(other_, DefaultRootWindow(other_),
                  XInternAtom(other_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&id), 1);
  XSync(other_, False);
  EXPECT_EQ(front->front(), (FrontWindow{"Active", "instance", std::nullopt}));

  // An active window that is gone is no front application.
  XDestroyWindow(other_, active);
  XSync(other_, False);
  EXPECT_EQ(front->front(), std::nullopt);
}

// Where keys go is given only with the window it belongs to: a focus in
// the window named active or in a frame around it, or any focus where none
// is named; a focus in another window than the one named gives none, as the
// name would not say where keys go.
TEST_F(X11FacilitiesTest, FrontAndFocusGiveWhereKeysGoOnlyWithTheWindowNamed) {
  auto front = openXFrontApp(xvfb_.display());
  ASSERT_NE(front, nullptr);
  const Window frame =
      XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 60, 60, 0, 0, 0);
  XMapWindow(other_, frame);
  const Window client = window("Client", 4242);
  XReparentWindow(other_, client, frame, 5, 5);
  const Window elsewhere = window("Elsewhere", 4343);
  XSync(other_, False);
  const FrontWindow named{"Client", "instance", 4242};
  const auto nameActive = [&](Window active) {
    const unsigned long id = active;
    XChangeProperty(other_, DefaultRootWindow(other_),
                    XInternAtom(other_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
  };
  struct Case {
    const char* name;
    std::optional<Window> active;
    Window focus;
    FrontFocus read;
  };
  const std::vector<Case> cases = {
      {"focus in the window named", client, client, {named, client}},
      {"focus on its frame", client, frame, {named, frame}},
      {"focus in another window", client, elsewhere, {named, 0}},
      {"focus nowhere", client, None, {named, 0}},
      {"none named",
       std::nullopt,
       elsewhere,
       {FrontWindow{"Elsewhere", "instance", 4343}, elsewhere}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.active) {
      nameActive(*c.active);
    } else {
      XDeleteProperty(other_, DefaultRootWindow(other_),
                      XInternAtom(other_, "_NET_ACTIVE_WINDOW", False));
    }
    XSetInputFocus(other_, c.focus, RevertToNone, CurrentTime);
    XSync(other_, False);
    EXPECT_EQ(front->frontAndFocus(), c.read);
    EXPECT_EQ(front->front(), c.read.front);
  }
}

TEST_F(X11FacilitiesTest, SecureInputIsAnotherClientsKeyboardGrab) {
  auto probe = openXSecureInput(xvfb_.display());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->keyboardHeldElsewhere(), false);
  // The probe gave the keyboard back: another client can take it.
  const Window w = window("Prompt", std::nullopt);
  ASSERT_EQ(XGrabKeyboard(other_, w, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  EXPECT_EQ(probe->keyboardHeldElsewhere(), true);
  XUngrabKeyboard(other_, CurrentTime);
  XSync(other_, False);
  EXPECT_EQ(probe->keyboardHeldElsewhere(), false);
}

TEST_F(X11FacilitiesTest, UntypableTextTypesNothing) {
  auto keys = openXKeyEvents(xvfb_.display());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->type(""), (Typing{TypingEnd::finished, 0}));
  // Invalid UTF-8 (a lone continuation byte, a cut sequence, a surrogate)
  // and a control character no key types.
  for (const std::string& bad :
       std::vector<std::string>{"ab\x80", "ab\xc3", "\xed\xa0\x80", "a\x01"}) {
    EXPECT_EQ(keys->type(bad), (Typing{TypingEnd::refused, 0})) << bad;
  }
  EXPECT_TRUE(keys->pasteShortcut());
}

// The modifier state of each key press the focused window of `dpy` gets,
// once the server has handled everything sent so far.
std::vector<std::pair<KeySym, unsigned int>> pressesSeen(Display* dpy) {
  XSync(dpy, False);
  std::vector<std::pair<KeySym, unsigned int>> presses;
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == KeyPress) {
      presses.emplace_back(XLookupKeysym(&event.xkey, 0), event.xkey.state);
    }
  }
  return presses;
}

TEST_F(X11FacilitiesTest, KeysStillHeldByTheUserDoNotReachTheText) {
  const Window w = window("Editor", std::nullopt);
  XSelectInput(other_, w, KeyPressMask);
  XSetInputFocus(other_, w, RevertToParent, CurrentTime);
  auto keys = openXKeyEvents(xvfb_.display());
  // The user still holds Ctrl and Shift of the hotkey.
  XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, XK_Control_L), True, CurrentTime);
  XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, XK_Shift_L), True, CurrentTime);
  (void)pressesSeen(other_);
  ASSERT_EQ(keys->type("aB"), (Typing{TypingEnd::finished, 2}));
  const auto typed = pressesSeen(other_);
  // a, then Shift and b under Shift alone.
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[0], (std::pair<KeySym, unsigned int>{XK_a, 0}));
  EXPECT_EQ(typed[2], (std::pair<KeySym, unsigned int>{XK_b, ShiftMask}));

  XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, XK_Shift_L), True, CurrentTime);
  (void)pressesSeen(other_);
  ASSERT_TRUE(keys->pasteShortcut());
  const auto pasted = pressesSeen(other_);
  ASSERT_EQ(pasted.size(), 2u);
  EXPECT_EQ(pasted[1], (std::pair<KeySym, unsigned int>{XK_v, ControlMask}));
}

// The text each window of `dpy` got as key presses (lower-case letters and
// what else a key's first symbol spells; Shift left out), and how many
// focus changes each saw, once the server has handled everything sent.
struct Received {
  std::map<Window, std::string> text;
  std::map<Window, int> focusChanges;
};
Received receivedBy(Display* dpy) {
  XSync(dpy, False);
  Received received;
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == KeyPress) {
      const KeySym symbol = XLookupKeysym(&event.xkey, 0);
      if (symbol >= 0x20 && symbol <= 0x7e) {
        received.text[event.xkey.window] += static_cast<char>(symbol);
      }
    } else if (event.type == FocusIn || event.type == FocusOut) {
      ++received.focusChanges[event.xfocus.window];
    }
  }
  return received;
}

// Each way the keys can stop reaching the window typing began in, made by
// the other client between two bursts: typing stops before the next burst,
// and not one key reaches another window.
TEST_F(X11FacilitiesTest, TypingStopsAtTheFirstBurstAfterTheKeysWouldGoElsewhere) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string longText;
  while (longText.size() < 200) longText += letters;
  struct Case {
    const char* name;
    std::string text;
    // What the other client does after the first burst.
    std::function<void(Window other)> move;
    Typing typed;
  };
  const std::vector<Case> cases = {
      {"focus to another window",
       longText,
       [&](Window other) { XSetInputFocus(other_, other, RevertToParent, CurrentTime); },
       {TypingEnd::focusMoved, 20}},
      {"focus to no window",
       longText,
       [&](Window) { XSetInputFocus(other_, None, RevertToNone, CurrentTime); },
       {TypingEnd::focusMoved, 20}},
      {"keyboard grabbed",
       longText,
       [&](Window other) {
         EXPECT_EQ(XGrabKeyboard(other_, other, False, GrabModeAsync, GrabModeAsync, CurrentTime),
                   GrabSuccess);
       },
       {TypingEnd::keyboardTaken, 20}},
      // Two UTF-16 units that would not fit in the first burst start the
      // second.
      {"a character not split",
       std::string(19, 'a') + "\xf0\x9f\x99\x82" + longText,
       [&](Window other) { XSetInputFocus(other_, other, RevertToParent, CurrentTime); },
       {TypingEnd::focusMoved, 19}},
  };
  auto keys = openXKeyEvents(xvfb_.display());
  ASSERT_NE(keys, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window editor = window("Editor", std::nullopt);
    const Window other = window("Other", std::nullopt);
    XSelectInput(other_, editor, KeyPressMask | FocusChangeMask);
    XSelectInput(other_, other, KeyPressMask | FocusChangeMask);
    XSetInputFocus(other_, editor, RevertToParent, CurrentTime);
    (void)receivedBy(other_);
    int bursts = 0;
    const Typing typed = keys->type(c.text, [&](std::size_t) {
      if (++bursts == 1) {
        c.move(other);
        XSync(other_, False);
      }
    });
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(bursts, 1);
    Received received = receivedBy(other_);
    EXPECT_EQ(received.text[editor], c.text.substr(0, c.typed.typed));
    EXPECT_EQ(received.text[other], "");
    XUngrabKeyboard(other_, CurrentTime);
    XDestroyWindow(other_, editor);
    XDestroyWindow(other_, other);
    XSync(other_, False);
  }
}

// Keys aimed at a window go out only while it holds the focus and no other
// client holds the keyboard, the shortcut as the first burst: nothing goes
// anywhere else meanwhile.
TEST_F(X11FacilitiesTest, KeysAimedAtAWindowGoNowhereElse) {
  const Window editor = window("Editor", std::nullopt);
  const Window other = window("Other", std::nullopt);
  XSelectInput(other_, editor, KeyPressMask);
  XSelectInput(other_, other, KeyPressMask);
  XSetInputFocus(other_, other, RevertToParent, CurrentTime);
  (void)receivedBy(other_);
  auto keys = openXKeyEvents(xvfb_.display());
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->keyWindow(), other);
  EXPECT_EQ(keys->type("abc", editor, {}), (Typing{TypingEnd::focusMoved, 0}));
  EXPECT_FALSE(keys->pasteShortcut(editor));
  EXPECT_EQ(keys->type("abc", 0, {}), (Typing{TypingEnd::focusMoved, 0}));
  EXPECT_FALSE(keys->pasteShortcut(0));
  ASSERT_EQ(XGrabKeyboard(other_, other, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  EXPECT_EQ(keys->type("abc", other, {}), (Typing{TypingEnd::keyboardTaken, 0}));
  EXPECT_FALSE(keys->pasteShortcut(other));
  XUngrabKeyboard(other_, CurrentTime);
  Received received = receivedBy(other_);
  EXPECT_EQ(received.text[editor], "");
  EXPECT_EQ(received.text[other], "");

  XSetInputFocus(other_, editor, RevertToParent, CurrentTime);
  XSync(other_, False);
  EXPECT_EQ(keys->type("abc", editor, {}), (Typing{TypingEnd::finished, 3}));
  EXPECT_TRUE(keys->pasteShortcut(editor));
  received = receivedBy(other_);
  EXPECT_EQ(received.text[editor], "abcv");
  EXPECT_EQ(received.text[other], "");
}

// A burst the server refuses is not counted, whichever of its keys went
// in: typing says only the bursts before it, and stops there.
TEST_F(X11FacilitiesTest, ABurstTheServerRefusesIsNotCounted) {
  const Window editor = window("Editor", std::nullopt);
  XSelectInput(other_, editor, KeyPressMask);
  XSetInputFocus(other_, editor, RevertToParent, CurrentTime);
  (void)receivedBy(other_);
  // 60 letters on plain keys: three bursts of 20, each 40 events; the
  // second burst's are refused.
  std::string text;
  for (int i = 0; i < 60; ++i) text += static_cast<char>('a' + i % 26);
  auto keys = openXKeyEventsRefusing(xvfb_.display(),
                                     [](std::size_t event) { return event >= 40 && event < 80; });
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->type(text), (Typing{TypingEnd::refused, 20}));
  EXPECT_EQ(receivedBy(other_).text[editor], text.substr(0, 20));
}

// Every burst is checked for another client's grab, and the check takes
// nothing from the application: it never sees its focus come and go.
TEST_F(X11FacilitiesTest, LongTypingArrivesWholeWithoutFocusChanges) {
  const Window editor = window("Editor", std::nullopt);
  XSelectInput(other_, editor, KeyPressMask | FocusChangeMask);
  XSetInputFocus(other_, editor, RevertToParent, CurrentTime);
  (void)receivedBy(other_);
  auto keys = openXKeyEvents(xvfb_.display());
  std::string text;
  while (text.size() < 500) text += "the quick brown fox jumps over the lazy dog ";
  int bursts = 0;
  EXPECT_EQ(keys->type(text, [&](std::size_t) { ++bursts; }),
            (Typing{TypingEnd::finished, text.size()}));
  EXPECT_EQ(bursts, static_cast<int>((text.size() + 19) / 20) - 1);
  Received received = receivedBy(other_);
  EXPECT_EQ(received.text[editor], text);
  EXPECT_EQ(received.focusChanges[editor], 0);
}

TEST_F(X11FacilitiesTest, AServerThatEndsLeavesFacilitiesFailingQuietly) {
  auto clipboard = openXPasteboard(xvfb_.display());
  auto keys = openXKeyEvents(xvfb_.display());
  auto front = openXFrontApp(xvfb_.display());
  auto probe = openXSecureInput(xvfb_.display());
  XCloseDisplay(other_);
  other_ = nullptr;
  xvfb_.stop();
  EXPECT_EQ(clipboard->read(), std::nullopt);
  EXPECT_EQ(clipboard->changeCount(), std::nullopt);
  EXPECT_FALSE(clipboard->own(plainTextTargets("x")));
  EXPECT_EQ(keys->type("x"), (Typing{TypingEnd::refused, 0}));
  EXPECT_FALSE(keys->pasteShortcut());
  EXPECT_EQ(front->front(), std::nullopt);
  EXPECT_EQ(probe->keyboardHeldElsewhere(), std::nullopt);
}

}  // namespace
}  // namespace klovi::platform::x11
