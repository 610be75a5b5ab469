// What the tests of global hotkeys share: another X client on the test's Xvfb
// (the user's keyboard through XTest, or an application that grabs keys
// itself) and a recorder of every key press the server makes (the RECORD
// extension), which shows the keyboard's own repeats of a held key even
// while another client has the keyboard grabbed.
//
// Include after every other header: Xlib's macros (None, Bool, Status,
// KeyPress) spoil many.
//
// Header only, so that klovi_testing needs no X library: a test program
// that includes it links x11 and xtst (RECORD is in libXtst).
//
// Threads: one object belongs to one thread.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>

#include <map>
#include <string>
#include <vector>

namespace klovi::testing {

inline int gLastError = 0;
inline int recordError(Display*, XErrorEvent* event) {
  gLastError = event->error_code;
  return 0;
}

// Another X client: the user's keyboard, or an application grabbing keys.
class XClient {
 public:
  explicit XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~XClient() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool connected() const { return d_ != nullptr; }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
    XSync(d_, False);
  }
  // Moves the pointer to (`x`, `y`) of the first screen, as the user's
  // mouse does.
  void pointAt(int x, int y) {
    XTestFakeMotionEvent(d_, 0, x, y, CurrentTime);
    XSync(d_, False);
  }
  // Presses the modifiers, then `sym`, then lets all go in reverse order.
  void chord(const std::vector<KeySym>& modifiers, KeySym sym) {
    for (KeySym m : modifiers) key(m, true);
    key(sym, true);
    key(sym, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) key(*m, false);
  }
  unsigned keycode(KeySym sym) const { return XKeysymToKeycode(d_, sym); }
  unsigned numLockMask() { return XkbKeysymToModifiers(d_, XK_Num_Lock); }
  void setAutoRepeat(unsigned delayMs, unsigned intervalMs) {
    XkbSetAutoRepeatRate(d_, XkbUseCoreKbd, delayMs, intervalMs);
    XSync(d_, False);
  }
  void lockNumLock() {
    XkbLockModifiers(d_, XkbUseCoreKbd, numLockMask(), numLockMask());
    XSync(d_, False);
  }
  unsigned lockedModifiers() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }
  // The X error of grabbing `sym` with `mask` on the root window; 0 when
  // granted.
  int grab(KeySym sym, unsigned mask) {
    XErrorHandler previous = XSetErrorHandler(&recordError);
    gLastError = 0;
    XGrabKey(d_, XKeysymToKeycode(d_, sym), mask, DefaultRootWindow(d_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(d_, False);
    XSetErrorHandler(previous);
    return gLastError;
  }
  int grabInEveryLockState(KeySym sym, unsigned mask) {
    for (unsigned locks : {0u, unsigned{LockMask}, numLockMask(), LockMask | numLockMask()}) {
      if (int error = grab(sym, mask | locks); error != 0) return error;
    }
    return 0;
  }
  void ungrab(KeySym sym, unsigned mask) {
    XUngrabKey(d_, XKeysymToKeycode(d_, sym), mask, DefaultRootWindow(d_));
    XSync(d_, False);
  }
  void ungrabAll() {
    XUngrabKey(d_, AnyKey, AnyModifier, DefaultRootWindow(d_));
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// Every key press the server makes, whoever receives it.
class KeyPressRecorder {
 public:
  explicit KeyPressRecorder(const std::string& display)
      : control_(XOpenDisplay(display.c_str())), data_(XOpenDisplay(display.c_str())) {
    int major = 0, minor = 0;
    if (control_ == nullptr || data_ == nullptr || !XRecordQueryVersion(control_, &major, &minor)) {
      return;
    }
    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    started_ = context_ != 0 && XRecordEnableContextAsync(data_, context_, &onData,
                                                          reinterpret_cast<XPointer>(this));
  }
  ~KeyPressRecorder() {
    if (context_ != 0) {
      XRecordDisableContext(control_, context_);
      XRecordFreeContext(control_, context_);
      XSync(control_, False);
    }
    if (data_ != nullptr) XCloseDisplay(data_);
    if (control_ != nullptr) XCloseDisplay(control_);
  }
  KeyPressRecorder(const KeyPressRecorder&) = delete;
  KeyPressRecorder& operator=(const KeyPressRecorder&) = delete;

  bool started() const { return started_; }
  // The presses of `keycode` recorded so far; never blocks.
  int presses(unsigned keycode) {
    pollfd p{ConnectionNumber(data_), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) XRecordProcessReplies(data_);
    return presses_[keycode];
  }
  // Waits until the server has pressed `keycode` `count` times in all;
  // false when it falls silent for 30 s first.
  bool awaitPresses(unsigned keycode, int count) {
    for (;;) {
      XRecordProcessReplies(data_);
      if (presses_[keycode] >= count) return true;
      pollfd p{ConnectionNumber(data_), POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0) return false;
    }
  }

 private:
  static void onData(XPointer self, XRecordInterceptData* data) {
    if (data->category == XRecordFromServer && data->data != nullptr &&
        (data->data[0] & 0x7f) == KeyPress) {
      ++reinterpret_cast<KeyPressRecorder*>(self)->presses_[data->data[1]];
    }
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  bool started_ = false;
  std::map<unsigned, int> presses_;
};

}  // namespace klovi::testing
