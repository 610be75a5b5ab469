// What AppStack's quick notes and dictation stand on besides the start-up
// services, none of it a desktop's: the speech engines' services and the
// system's wake watcher the capture controller is built over (made with
// the first controller and kept), the output ducker's sweep of the volume
// snapshots an earlier run left, and the process's hotkey suspension with
// the session bus it announces on.
//
// Threading: built, used and destroyed on the main thread. The members are
// declared in the order that makes destruction safe (what stands on a
// member is declared after it); the sweep is joined before the ducker it
// shares goes (AppStack sees to it).
#pragma once

#include <memory>
#include <thread>

#include "klovi/platform/session_signals.h"
#include "klovi/platform/wake_watcher.h"
#include "klovi/voice/capture/wake_watcher_center.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/engines/voice_engine_services.h"

namespace klovi::app {

struct VoiceServices {
  std::unique_ptr<voice::VoiceEngineServices> engines;
  std::unique_ptr<platform::WakeWatcher> wakeWatcher;
  std::unique_ptr<voice::WakeWatcherCenter> wakeCenter;
  // The ducker's sweep of stale snapshots, on a worker of its own: the
  // sound server may be slow to answer or hung.
  std::jthread duckerRecovery;
  std::unique_ptr<platform::SessionSignals> sessionSignals;
  std::unique_ptr<voice::HotkeySuspension> hotkeySuspension;
};

}  // namespace klovi::app
