#include "klovi/platform/x11/x_key_events.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "klovi/platform/internal/x_refusing_key_events.h"
#include "klovi/platform/x11/x_display.h"
#include "x_extension_libraries.h"
#include "x_key_window.h"

namespace klovi::platform::x11 {
namespace {

// Before a spare keycode pressed moments ago is given a new symbol, the
// client reading that press must have looked it up under the old map. The
// server cannot tell when it has; a pause this long covers a client that is
// merely busy. It is taken only when a text needs more distinct unusual
// characters than there are spare keycodes.
constexpr std::chrono::milliseconds kReuseSettle{40};

// The most a burst carries, in UTF-16 units (as many as one Quartz key
// event's Unicode string): small enough that holding the server for one
// hardly delays anyone.
constexpr std::size_t kBurstUnits = 20;

// Decodes UTF-8 into code points; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode(std::string_view utf8) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      point = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + static_cast<std::size_t>(extra) >= utf8.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
      return std::nullopt;
    }
    points.push_back(point);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return points;
}

// The keysym that carries `point`, or nothing for a control character no
// key types.
std::optional<KeySym> keysymOf(char32_t point) {
  if (point == '\n' || point == '\r') return XK_Return;
  if (point == '\t') return XK_Tab;
  if (point < 0x20 || (point >= 0x7f && point < 0xa0)) return std::nullopt;
  if (point <= 0xff) return static_cast<KeySym>(point);
  return static_cast<KeySym>(0x01000000 | point);
}

class XKeyEvents final : public KeyEvents {
 public:
  // Every call waits for the server before it returns (or has sent only
  // requests it waited for), so the next starts with nothing in flight: it
  // forgets an old error instead of a round trip that would find none.
  XKeyEvents(std::unique_ptr<XDisplay> display, const XTestLibrary& xtest,
             std::function<bool(std::size_t)> refused = {})
      : display_(std::move(display)),
        dpy_(display_->raw()),
        xtest_(xtest),
        refused_(std::move(refused)) {
    XDisplayKeycodes(dpy_, &minCode_, &maxCode_);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1,
                                      &perCode);
    if (map != nullptr) {
      for (int code = minCode_; code <= maxCode_; ++code) {
        bool empty = true;
        for (int k = 0; k < perCode; ++k) {
          if (map[(code - minCode_) * perCode + k] != NoSymbol) empty = false;
        }
        if (empty) spares_.push_back({static_cast<KeyCode>(code), NoSymbol, 0});
      }
      XFree(map);
    }
    XSetWindowAttributes attributes{};
    probe_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, InputOnly,
                           CopyFromParent, 0, &attributes);
  }

  ~XKeyEvents() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return;
    for (const auto& spare : spares_) {
      if (spare.symbol != NoSymbol) remap(spare.code, {NoSymbol});
    }
    // The display may be shared and outlive this object.
    if (probe_ != None) XDestroyWindow(dpy_, probe_);
    XSync(dpy_, False);
  }

  KeyWindow keyWindow() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return 0;
    const Window window = keyWindowOf(dpy_);
    if (display_->lost()) return 0;
    return window;
  }

  bool pasteShortcut(KeyWindow to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (display_->lost()) return false;
    display_->discardError();
    const KeyCode control = XKeysymToKeycode(dpy_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(dpy_, XK_v);
    if (control == 0 || v == 0) return false;
    const std::vector<KeyCode> held = heldModifiers();
    XGrabServer(dpy_);
    if (keysGoElsewhere(static_cast<Window>(to))) {
      XUngrabServer(dpy_);
      XSync(dpy_, False);
      return false;
    }
    release(held);
    fake(control, true);
    fake(v, true);
    fake(v, false);
    fake(control, false);
    XUngrabServer(dpy_);
    return !display_->takeError().has_value();
  }

  Typing type(std::string_view utf8, KeyWindow to,
              const std::function<void(std::size_t)>& betweenBursts) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto points = decode(utf8);
    if (!points) return {TypingEnd::refused, 0};
    if (points->empty()) return {TypingEnd::finished, 0};
    if (display_->lost()) return {TypingEnd::refused, 0};
    display_->discardError();
    // The plan is made in full before the first key goes out, so a text that
    // cannot be typed types nothing.
    const auto keys = lookupTable();
    // Shift's key from the map just read: Xlib's own lookup would fetch the
    // whole map a second time.
    const auto shiftKey = keys.find(XK_Shift_L);
    shift_ = shiftKey == keys.end() ? 0 : shiftKey->second.first;
    std::vector<Stroke> plan;
    bool needsSpare = false;
    for (std::size_t i = 0; i < points->size(); ++i) {
      // A CR LF pair is one line break.
      if ((*points)[i] == '\r' && i + 1 < points->size() && (*points)[i + 1] == '\n') {
        plan.push_back({XK_Return, std::nullopt, 2, 2});
        ++i;
      } else {
        const auto symbol = keysymOf((*points)[i]);
        if (!symbol) return {TypingEnd::refused, 0};
        plan.push_back({*symbol, std::nullopt, 1, (*points)[i] > 0xffff ? 2u : 1u});
      }
      Stroke& stroke = plan.back();
      const auto found = keys.find(stroke.symbol);
      if (found != keys.end() && (!found->second.second || shift_ != 0)) {
        stroke.key = found->second;
      }
      if (!stroke.key) needsSpare = true;
    }
    if (needsSpare && spares_.empty()) return {TypingEnd::refused, 0};
    ++call_;
    preassigned_ = needsSpare && assignSpares(plan);
    const std::vector<KeyCode> held = heldModifiers();

    const auto target = static_cast<Window>(to);
    std::size_t typed = 0;
    for (std::size_t next = 0; next < plan.size();) {
      if (next > 0 && betweenBursts) betweenBursts(typed);
      // A spare pressed moments ago is given another symbol only once the
      // server is let go: the client reading that press may have to fetch
      // the map first, which it cannot while the server is held.
      if (needsSettle(plan[next])) {
        XSync(dpy_, False);
        std::this_thread::sleep_for(kReuseSettle);
      }
      XGrabServer(dpy_);
      if (const auto stop = keysGoElsewhere(target)) {
        XUngrabServer(dpy_);
        XSync(dpy_, False);
        return {*stop, typed};
      }
      // Under the first burst's hold, so that not even a modifier's release
      // reaches a window the keys are not meant for.
      if (next == 0) release(held);
      std::size_t units = 0;
      std::size_t burst = 0;
      bool shiftDown = false;
      while (next < plan.size() && units + plan[next].units <= kBurstUnits &&
             !(units > 0 && needsSettle(plan[next]))) {
        post(plan[next], shiftDown);
        units += plan[next].units;
        burst += plan[next].points;
        ++next;
      }
      // A stop before the next burst must leave no key held down.
      if (shiftDown) fake(shift_, false);
      XUngrabServer(dpy_);
      // Which of a refused burst's keys went in is not known: none of it
      // counts, and whatever puts in the rest starts at its first character.
      if (display_->takeError().has_value()) return {TypingEnd::refused, typed};
      typed += burst;
    }
    return {TypingEnd::finished, typed};
  }

 private:
  struct Spare {
    KeyCode code;
    KeySym symbol;
    // The type() call that last pressed it, and when it was given its
    // symbol (a counter: the least recent is reused first).
    std::uint64_t pressedIn;
    std::uint64_t assigned = 0;
  };

  // One character to type: its symbol, and the key (and whether Shift) of
  // the map that carries it; no key means a spare keycode. A CR LF pair is
  // one stroke of two code points.
  struct Stroke {
    KeySym symbol;
    std::optional<std::pair<KeyCode, bool>> key;
    std::size_t points;
    std::size_t units;
  };

  // Presses and releases one stroke, pressing or letting go of Shift as it
  // needs. Shift stays down across a run of characters that need it: the
  // text is the same, and each press the server delivers costs it a write
  // to the receiving client.
  void post(const Stroke& stroke, bool& shiftDown) {
    const bool shifted = stroke.key && stroke.key->second;
    if (shiftDown && !shifted) {
      fake(shift_, false);
      shiftDown = false;
    }
    KeyCode code = 0;
    if (stroke.key) {
      code = stroke.key->first;
      if (shifted && !shiftDown) {
        fake(shift_, true);
        shiftDown = true;
      }
    } else {
      code = preassigned_ ? assignedSpare(stroke.symbol) : spareFor(stroke.symbol);
    }
    fake(code, true);
    fake(code, false);
  }

  // One key event. Keycode 0 is below every server's range, so a refused
  // event is answered with BadValue.
  void fake(KeyCode code, bool press) {
    const bool refuse = refused_ && refused_(events_++);
    xtest_.XTestFakeKeyEvent(dpy_, refuse ? 0 : code, press ? True : False, CurrentTime);
  }

  // Why keys must not go out to `target` now, or nothing when they may.
  // Requires: the server grabbed by this connection, so the answer holds
  // until it is let go. The check compares windows, not applications: a
  // dialog of the same application taking the focus stops the keys too, as
  // they are not meant for it.
  std::optional<TypingEnd> keysGoElsewhere(Window target) {
    const Window now = keyWindowOf(dpy_);
    if (display_->lost()) return TypingEnd::refused;
    if (now == None || now != target) return TypingEnd::focusMoved;
    // X has no query for a grab, but asking for the keyboard on a window
    // that is never shown answers AlreadyGrabbed while another client holds
    // it, else GrabNotViewable: the server checks the holder first. Nothing
    // is grabbed, so the application sees no focus come and go, as it
    // would for a grab on a shown window.
    const int answer =
        XGrabKeyboard(dpy_, probe_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (display_->lost()) return TypingEnd::refused;
    if (answer == AlreadyGrabbed || answer == GrabFrozen) return TypingEnd::keyboardTaken;
    if (answer == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
    return std::nullopt;
  }

  // Whether typing `stroke` gives a spare a new symbol while a key pressed
  // under its old one in this call may still be unread.
  bool needsSettle(const Stroke& stroke) const {
    if (preassigned_ || stroke.key) return false;
    for (const auto& spare : spares_) {
      if (spare.symbol == stroke.symbol) return false;
    }
    const Spare& oldest = spares_[oldestSpare()];
    return oldest.symbol != NoSymbol && oldest.pressedIn == call_;
  }

  // The index of the spare given its symbol least recently.
  std::size_t oldestSpare() const {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < spares_.size(); ++i) {
      if (spares_[i].assigned < spares_[oldest].assigned) oldest = i;
    }
    return oldest;
  }

  // Every modifier key the server sees held, such as the Ctrl and Shift of
  // a dictation hotkey not yet let go: a typed "a" must not arrive as
  // Ctrl+A, nor the paste shortcut as Ctrl+Shift+V. Read before the server
  // is grabbed, so the hold lasts no longer for it; let go of under the
  // hold, once the keys are known to go where they are meant. Lock keys
  // only lock on a press, so their state stays.
  std::vector<KeyCode> heldModifiers() {
    char down[32] = {};
    XQueryKeymap(dpy_, down);
    std::vector<KeyCode> held;
    // With no key down there is nothing to let go of, and the modifier
    // map's round trip is saved.
    if (std::all_of(std::begin(down), std::end(down), [](char bits) { return bits == 0; })) {
      return held;
    }
    XModifierKeymap* modifiers = XGetModifierMapping(dpy_);
    if (modifiers == nullptr) return held;
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
      const KeyCode code = modifiers->modifiermap[i];
      if (code != 0 && (down[code / 8] & (1 << (code % 8))) != 0) held.push_back(code);
    }
    XFreeModifiermap(modifiers);
    return held;
  }

  void release(const std::vector<KeyCode>& keys) {
    for (const KeyCode code : keys) fake(code, false);
  }

  // Keysym to (keycode, needs Shift) over the first group of the current
  // map; the spare keycodes hold whatever was last given to them.
  std::map<KeySym, std::pair<KeyCode, bool>> lookupTable() {
    std::map<KeySym, std::pair<KeyCode, bool>> keys;
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1,
                                      &perCode);
    if (map == nullptr) return keys;
    for (int level = 0; level < std::min(perCode, 2); ++level) {
      for (int code = minCode_; code <= maxCode_; ++code) {
        const KeySym symbol = map[(code - minCode_) * perCode + level];
        if (symbol == NoSymbol) continue;
        keys.try_emplace(symbol, static_cast<KeyCode>(code), level == 1);
      }
    }
    XFree(map);
    return keys;
  }

  // Gives the keycodes from `first` on one symbol each, in one request.
  void remap(KeyCode first, const std::vector<KeySym>& symbols) {
    // Every level of the key carries the symbol, so Shift or Caps Lock held
    // by the user changes nothing.
    constexpr int kLevels = 4;
    std::vector<KeySym> levels;
    for (const KeySym symbol : symbols) levels.insert(levels.end(), kLevels, symbol);
    XChangeKeyboardMapping(dpy_, first, kLevels, levels.data(), static_cast<int>(symbols.size()));
  }

  // Gives every symbol of `plan` that no key carries a spare keycode before
  // the first key goes out, changing the map in as few requests as the
  // spare keycodes' runs allow: each change makes the server rebuild the
  // keymap and tell every client, and each client fetch it again. False,
  // with nothing changed, when the text needs more distinct symbols than
  // there are spares (they are then given out in turn as typing goes).
  bool assignSpares(const std::vector<Stroke>& plan) {
    std::vector<KeySym> wanted;
    for (const auto& stroke : plan) {
      if (stroke.key) continue;
      if (std::find(wanted.begin(), wanted.end(), stroke.symbol) == wanted.end()) {
        wanted.push_back(stroke.symbol);
      }
    }
    if (wanted.size() > spares_.size()) return false;
    std::vector<KeySym> missing;
    for (const KeySym symbol : wanted) {
      const auto held = std::find_if(spares_.begin(), spares_.end(),
                                     [symbol](const Spare& s) { return s.symbol == symbol; });
      if (held == spares_.end()) {
        missing.push_back(symbol);
      } else {
        held->pressedIn = call_;
      }
    }
    std::vector<Spare*> changed;
    for (const KeySym symbol : missing) {
      // The least recently assigned spare that this text does not use.
      Spare* oldest = nullptr;
      for (auto& spare : spares_) {
        if (spare.pressedIn == call_) continue;
        if (oldest == nullptr || spare.assigned < oldest->assigned) oldest = &spare;
      }
      oldest->symbol = symbol;
      oldest->pressedIn = call_;
      oldest->assigned = ++assignments_;
      changed.push_back(oldest);
    }
    std::sort(changed.begin(), changed.end(),
              [](const Spare* a, const Spare* b) { return a->code < b->code; });
    // Keycodes in one request must be consecutive; a run ends at a gap.
    for (std::size_t first = 0; first < changed.size();) {
      std::size_t end = first + 1;
      while (end < changed.size() && changed[end]->code == changed[end - 1]->code + 1) ++end;
      std::vector<KeySym> symbols;
      for (std::size_t i = first; i < end; ++i) symbols.push_back(changed[i]->symbol);
      remap(changed[first]->code, symbols);
      first = end;
    }
    return true;
  }

  KeyCode assignedSpare(KeySym symbol) const {
    for (const auto& spare : spares_) {
      if (spare.symbol == symbol) return spare.code;
    }
    return 0;
  }

  KeyCode spareFor(KeySym symbol) {
    for (auto& spare : spares_) {
      if (spare.symbol == symbol) {
        spare.pressedIn = call_;
        return spare.code;
      }
    }
    // Settled by the caller (needsSettle) before the server was grabbed.
    Spare* oldest = &spares_[oldestSpare()];
    remap(oldest->code, {symbol});
    oldest->symbol = symbol;
    oldest->pressedIn = call_;
    oldest->assigned = ++assignments_;
    return oldest->code;
  }

  std::mutex mutex_;
  std::unique_ptr<XDisplay> display_;
  Display* dpy_;
  const XTestLibrary& xtest_;
  // Which key events go out refused (see x_refusing_key_events.h); unset:
  // none. `events_` counts the events sent.
  std::function<bool(std::size_t)> refused_;
  std::size_t events_ = 0;
  int minCode_ = 8;
  int maxCode_ = 255;
  std::vector<Spare> spares_;
  std::uint64_t call_ = 0;
  std::uint64_t assignments_ = 0;
  // Of the type() call under way: Shift's keycode (0: none), and whether
  // its spares were given their symbols before the first key.
  KeyCode shift_ = 0;
  bool preassigned_ = false;
  // Never mapped: the window the grab check asks for the keyboard on.
  Window probe_ = None;
};

}  // namespace

std::unique_ptr<KeyEvents> openXKeyEvents(const std::string& name) {
  return openXKeyEventsRefusing(name, {});
}

std::unique_ptr<KeyEvents> openXKeyEventsRefusing(const std::string& name,
                                                  std::function<bool(std::size_t event)> refused) {
  auto display = XDisplay::open(name);
  if (!display || !display->hasXTest()) return nullptr;
  // The server has XTEST, so its library loaded.
  return std::make_unique<XKeyEvents>(std::move(display), *xtestOrReport(), std::move(refused));
}

}  // namespace klovi::platform::x11
