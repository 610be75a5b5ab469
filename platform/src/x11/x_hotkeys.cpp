#include "klovi/platform/x11/x_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <map>
#include <optional>
#include <utility>

#include "klovi/platform/x11/x_display.h"

namespace klovi::platform::x11 {
namespace {

constexpr unsigned kAllModifiers = kHotkeyControl | kHotkeyAlt | kHotkeyShift | kHotkeySuper;
// The modifiers a combination is told apart by; the lock keys are not among
// them.
constexpr unsigned kMatchedMask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned xModifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kHotkeyControl) mask |= ControlMask;
  if (modifiers & kHotkeyAlt) mask |= Mod1Mask;
  if (modifiers & kHotkeyShift) mask |= ShiftMask;
  if (modifiers & kHotkeySuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

struct XHotkeys::Impl {
  struct Grab {
    unsigned keycode = 0;
    unsigned mask = 0;
    // The masks grabbed, kept so that a later change of which modifier
    // NumLock sets cannot leave one behind.
    std::array<unsigned, 4> variants{};
    bool down = false;
    std::function<void(HotkeyTransition)> handler;
  };

  // Errors and a lost connection are recorded by the connection's own
  // process-wide handlers, shared with the other X11 facilities.
  std::unique_ptr<XDisplay> connection;
  Display* display = nullptr;
  Window root = 0;
  int nextId = 1;
  std::map<int, Grab> grabs;

  // The modifier bit NumLock sets on this server's keyboard; 0 when no
  // modifier carries it.
  unsigned numLockMask() const {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
          mask = 1u << modifier;
          break;
        }
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  // A key and the X modifier mask it is grabbed with.
  struct Combination {
    unsigned keycode;
    unsigned mask;
  };
  // Nothing for an unknown key, no modifier or a key the keyboard lacks.
  std::optional<Combination> combination(std::string_view key, unsigned modifiers) const;
  bool ownGrab(const Combination& combination) const;
  // Grabs the combination in every lock state: the masks grabbed, or
  // nothing (with nothing grabbed) when the server refused any of them.
  std::optional<std::array<unsigned, 4>> tryGrab(const Combination& combination);

  std::array<unsigned, 4> lockVariants(unsigned mask) const {
    const unsigned numLock = numLockMask();
    return {mask, mask | LockMask, mask | numLock, mask | LockMask | numLock};
  }

  // Synced, not only flushed: once this returns the server has let the
  // keys go, so another client that asks for them next gets them.
  void ungrabKeys(const Grab& grab) {
    for (unsigned variant : grab.variants) XUngrabKey(display, grab.keycode, variant, root);
    if (connection && !connection->lost()) {
      XSync(display, False);
    } else {
      XFlush(display);
    }
  }

  // Once the connection broke, the server holds none of the grabs.
  bool broken() {
    if (!connection || !connection->lost()) return false;
    grabs.clear();
    return true;
  }

  void handle(const XEvent& event) {
    if (event.type == MappingNotify) {
      // Later key names resolve against the keyboard as it is now.
      XMappingEvent mapping = event.xmapping;
      XRefreshKeyboardMapping(&mapping);
      return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const XKeyEvent& key = event.xkey;
    for (auto& [id, grab] : grabs) {
      if (grab.keycode != key.keycode) continue;
      if (event.type == KeyPress) {
        if ((key.state & kMatchedMask) != grab.mask) continue;
        // A held key repeats as further presses; the first one counts.
        if (grab.down) return;
        grab.down = true;
        notify(id, HotkeyTransition::pressed);
        return;
      }
      if (!grab.down) continue;
      // Where the server cannot make auto-repeat detectable, a repeat comes
      // as a release and a press with the same time stamp: neither counts.
      if (XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode &&
            next.xkey.time == key.time) {
          XNextEvent(display, &next);
          return;
        }
      }
      grab.down = false;
      notify(id, HotkeyTransition::released);
      return;
    }
  }

  // The handler may ungrab (even its own grab), so it runs from a copy.
  void notify(int id, HotkeyTransition transition) {
    auto it = grabs.find(id);
    if (it == grabs.end() || !it->second.handler) return;
    auto handler = it->second.handler;
    handler(transition);
  }
};

std::unique_ptr<XHotkeys> XHotkeys::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->connection = XDisplay::open(display);
  if (impl->connection) {
    impl->display = impl->connection->raw();
    impl->root = DefaultRootWindow(impl->display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    XFlush(impl->display);
  }
  return std::unique_ptr<XHotkeys>(new XHotkeys(std::move(impl)));
}

XHotkeys::XHotkeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XHotkeys::~XHotkeys() {
  if (impl_->broken()) return;
  for (const auto& [id, grab] : impl_->grabs) impl_->ungrabKeys(grab);
}

bool XHotkeys::available() const {
  return impl_->connection != nullptr && !impl_->connection->lost();
}

int XHotkeys::fd() const { return available() ? ConnectionNumber(impl_->display) : -1; }

std::optional<XHotkeys::Impl::Combination> XHotkeys::Impl::combination(std::string_view key,
                                                                       unsigned modifiers) const {
  const unsigned long keysym = hotkeyKeysym(key);
  if (keysym == 0 || modifiers == 0 || (modifiers & ~kAllModifiers) != 0) return std::nullopt;
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return std::nullopt;
  return Combination{keycode, xModifiers(modifiers)};
}

bool XHotkeys::Impl::ownGrab(const Combination& combination) const {
  for (const auto& [id, grab] : grabs) {
    if (grab.keycode == combination.keycode && grab.mask == combination.mask) return true;
  }
  return false;
}

std::optional<std::array<unsigned, 4>> XHotkeys::Impl::tryGrab(const Combination& combination) {
  const auto variants = lockVariants(combination.mask);
  // An error an earlier request left behind must not read as this grab's
  // refusal.
  (void)connection->takeError();
  for (unsigned variant : variants) {
    XGrabKey(display, combination.keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  const bool refused = connection->takeError().has_value();
  if (refused && !broken()) {
    // Only this client's grabs go; the other client keeps its own.
    for (unsigned variant : variants) XUngrabKey(display, combination.keycode, variant, root);
    // The ungrab's own answer is of no interest: the grab is refused either
    // way.
    (void)connection->takeError();
  }
  if (refused || broken()) return std::nullopt;
  return variants;
}

int XHotkeys::grab(std::string_view key, unsigned modifiers,
                   std::function<void(HotkeyTransition)> handler) {
  if (!available()) return 0;
  const auto combination = impl_->combination(key, modifiers);
  if (!combination) return 0;
  // The server lets one client grab a combination again without a word;
  // here that is the same refusal another client's grab gets.
  if (impl_->ownGrab(*combination)) return 0;
  const auto variants = impl_->tryGrab(*combination);
  if (!variants) return 0;
  const int id = impl_->nextId++;
  impl_->grabs[id] =
      Impl::Grab{combination->keycode, combination->mask, *variants, false, std::move(handler)};
  return id;
}

std::optional<bool> XHotkeys::heldElsewhere(std::string_view key, unsigned modifiers) {
  if (!available()) return std::nullopt;
  const auto combination = impl_->combination(key, modifiers);
  if (!combination) return std::nullopt;
  // Grabbing it again would say nothing, and letting it go would drop the
  // grab this object holds.
  if (impl_->ownGrab(*combination)) return false;
  const auto variants = impl_->tryGrab(*combination);
  if (!variants) {
    if (impl_->broken()) return std::nullopt;
    return true;
  }
  Impl::Grab probe;
  probe.keycode = combination->keycode;
  probe.mask = combination->mask;
  probe.variants = *variants;
  impl_->ungrabKeys(probe);
  if (impl_->broken()) return std::nullopt;
  return false;
}

void XHotkeys::ungrab(int id) {
  auto it = impl_->grabs.find(id);
  if (it == impl_->grabs.end()) return;
  const Impl::Grab grab = std::move(it->second);
  impl_->grabs.erase(it);
  if (available()) impl_->ungrabKeys(grab);
}

bool XHotkeys::dispatch() {
  if (!available()) return false;
  while (!impl_->broken() && XPending(impl_->display) > 0) {
    XEvent event;
    XNextEvent(impl_->display, &event);
    impl_->handle(event);
  }
  return !impl_->broken();
}

unsigned long hotkeyKeysym(std::string_view key) {
  if (key == "space") return XK_space;
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    return XK_a + static_cast<unsigned long>(key[0] - 'a');
  }
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    return XK_0 + static_cast<unsigned long>(key[0] - '0');
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    unsigned number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return 0;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (key[1] != '0' && number >= 1 && number <= 12) return XK_F1 + (number - 1);
  }
  return 0;
}

}  // namespace klovi::platform::x11
