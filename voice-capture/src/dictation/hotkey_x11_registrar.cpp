/*
 * Grabs global hotkeys on an X11 display and reports their presses and releases to a handler.
 * HotkeyConnection owns the display connection and a socket notifier that runs dispatch when the
 * connection turns readable. Registrars share that connection through a shared_ptr and hold at
 * most one grab apiece. Calls that grab, ungrab or probe are followed by dispatchSoon, because
 * events they took in no longer make the socket readable.
 */
#include "klovi/voice/dictation/hotkey_x11_registrar.h"

#include <QMetaObject>
#include <utility>

namespace klovi::voice {
namespace {

namespace x11 = platform::x11;

// A spec with a bit outside these four is refused, not grabbed with that modifier dropped.
constexpr std::uint32_t kNamedMasks =
    HotkeySpec::kControl | HotkeySpec::kAlt | HotkeySpec::kShift | HotkeySpec::kCmd;

unsigned x11Modifiers(std::uint32_t modifiers) {
  unsigned bits = 0;
  if (modifiers & HotkeySpec::kControl) bits |= x11::kHotkeyControl;
  if (modifiers & HotkeySpec::kAlt) bits |= x11::kHotkeyAlt;
  if (modifiers & HotkeySpec::kShift) bits |= x11::kHotkeyShift;
  if (modifiers & HotkeySpec::kCmd) bits |= x11::kHotkeySuper;
  return bits;
}

}  // namespace

std::shared_ptr<HotkeyConnection> HotkeyConnection::open(const std::string& display) {
  return std::shared_ptr<HotkeyConnection>(new HotkeyConnection(x11::XHotkeys::open(display)));
}

HotkeyConnection::HotkeyConnection(std::unique_ptr<x11::XHotkeys> hotkeys)
    : hotkeys_(std::move(hotkeys)) {
  // With no display there is no notifier, and a null notifier_ turns dispatch and dispatchSoon
  // into no-ops.
  if (!hotkeys_->available()) return;
  notifier_ = std::make_unique<QSocketNotifier>(hotkeys_->fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &HotkeyConnection::dispatch);
}

HotkeyConnection::~HotkeyConnection() = default;

void HotkeyConnection::dispatchSoon() {
  if (!notifier_) return;
  // Queued, so that handlers run from the event loop and not inside the call that registers or
  // probes.
  QMetaObject::invokeMethod(this, &HotkeyConnection::dispatch, Qt::QueuedConnection);
}

bool HotkeyConnection::heldElsewhere(const HotkeySpec& spec) {
  const auto key = spec.keyName();
  if (!key || (spec.modifiers & ~kNamedMasks) != 0) return false;
  const bool held = hotkeys_->heldElsewhere(*key, x11Modifiers(spec.modifiers)).value_or(false);
  // The probe's own grab may have taken in events meant for the handlers.
  dispatchSoon();
  return held;
}

void HotkeyConnection::dispatch() {
  if (!notifier_) return;
  // A broken connection stays readable forever; it is heard no more.
  if (!hotkeys_->dispatch()) notifier_.reset();
}

X11HotkeyRegistrar::X11HotkeyRegistrar(HotkeyIdentity identity,
                                       std::shared_ptr<HotkeyConnection> connection)
    : identity_(identity), connection_(std::move(connection)) {}

X11HotkeyRegistrar::~X11HotkeyRegistrar() { unregister(); }

bool X11HotkeyRegistrar::registerHotkey(const HotkeySpec& spec,
                                        std::function<void(HotkeyEvent)> handler) {
  // The old grab goes first, so a spec refused below still leaves the registrar without a hotkey.
  unregister();
  const auto key = spec.keyName();
  if (!key || (spec.modifiers & ~kNamedMasks) != 0) return false;
  grab_ = connection_->hotkeys().grab(
      *key, x11Modifiers(spec.modifiers),
      [handler = std::move(handler)](x11::HotkeyTransition transition) {
        if (handler) {
          handler(transition == x11::HotkeyTransition::pressed ? HotkeyEvent::pressed
                                                               : HotkeyEvent::released);
        }
      });
  connection_->dispatchSoon();
  return grab_ != 0;
}

void X11HotkeyRegistrar::unregister() {
  // Zero means no grab, which makes a second call, or the destructor after one, harmless.
  if (grab_ == 0) return;
  connection_->hotkeys().ungrab(grab_);
  grab_ = 0;
  connection_->dispatchSoon();
}

}  // namespace klovi::voice
