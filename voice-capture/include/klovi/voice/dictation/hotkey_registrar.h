// voice::HotkeyRegistrar: registers one global hotkey and reports its presses
// and releases. Registrars are shared (std::shared_ptr) so that the hotkey
// suspension can take a hotkey down and put it back.
//
// Threading: main thread only; handlers run there too.
#pragma once

#include <functional>

#include "klovi/voice/dictation/hotkey_spec.h"

namespace klovi::voice {

class HotkeyRegistrar {
 public:
  HotkeyRegistrar() = default;
  HotkeyRegistrar(const HotkeyRegistrar&) = delete;
  HotkeyRegistrar& operator=(const HotkeyRegistrar&) = delete;
  virtual ~HotkeyRegistrar() = default;

  // Unregisters what this registrar held, then registers `spec` and keeps
  // `handler` for its events. Answers whether the desktop accepted it; on
  // false nothing is registered and the handler is dropped (so a failed
  // second registration leaves the registrar idle).
  virtual bool registerHotkey(const HotkeySpec& spec, std::function<void(HotkeyEvent)> handler) = 0;
  // Undoes the registration and drops the handler; harmless when idle.
  virtual void unregister() = 0;
};

}  // namespace klovi::voice
