// voice::X11HotkeyRegistrar: a HotkeyRegistrar on the X display, one object
// per hotkey, the hotkeys of one application sharing one HotkeyConnection.
//
// A HotkeyConnection is the application's connection for hotkeys: its
// events are read on the thread that made it (the main thread) as they
// arrive, through the Qt event loop, and handlers run there. Without a
// display (none, Wayland only, headless) or once the server is gone, every
// registration answers false.
//
// Threading: main thread only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>

#include "klovi/platform/x11/x_hotkeys.h"
#include "klovi/voice/dictation/hotkey_registrar.h"

namespace klovi::voice {

class HotkeyConnection : public QObject {
 public:
  // Connects to `display` (a DISPLAY value; empty: none). Never fails.
  // Requires: a Qt event loop on the calling thread.
  static std::shared_ptr<HotkeyConnection> open(const std::string& display);
  ~HotkeyConnection() override;

  bool available() const { return hotkeys_->available(); }
  platform::x11::XHotkeys& hotkeys() { return *hotkeys_; }
  // Reads events that arrived already (a registration's round trip may
  // have taken them in) on the next turn of the event loop.
  void dispatchSoon();
  // Whether another client of the display holds `spec` grabbed, so that
  // registering it would be refused; false for a combination this
  // connection's registrars hold, and for one the desktop cannot be asked
  // about (no display, a key without a name, mask bits outside ctrl, alt,
  // shift and cmd). Leaves nothing grabbed. Blocks for a few round trips.
  bool heldElsewhere(const HotkeySpec& spec);

 private:
  explicit HotkeyConnection(std::unique_ptr<platform::x11::XHotkeys> hotkeys);
  void dispatch();

  std::unique_ptr<platform::x11::XHotkeys> hotkeys_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

class X11HotkeyRegistrar final : public HotkeyRegistrar {
 public:
  X11HotkeyRegistrar(HotkeyIdentity identity, std::shared_ptr<HotkeyConnection> connection);
  // Unregisters first, so no event reaches the handler afterwards.
  ~X11HotkeyRegistrar() override;

  // False also for a spec with no modifier, a key without a name, or mask
  // bits outside ctrl, alt, shift and cmd (cmd is X's Mod4).
  bool registerHotkey(const HotkeySpec& spec, std::function<void(HotkeyEvent)> handler) override;
  void unregister() override;

  HotkeyIdentity identity() const { return identity_; }
  bool isRegistered() const { return grab_ != 0; }

 private:
  HotkeyIdentity identity_;
  std::shared_ptr<HotkeyConnection> connection_;
  int grab_ = 0;
};

}  // namespace klovi::voice
