// gui::quick_notes::VoiceCaptureMount: klovi-app's quick-note runtime: the
// session machine over the quick-note dependency set, the heads-up display
// it renders through, and the quick-note hotkey (KLOVI_QUICKNOTE_HOTKEY,
// ctrl+shift+space by default) registered on X11 and enrolled in the
// process's hotkey suspension (see CaptureMount). Mounting starts a
// background warm-up of the speech engine, which teardown() lets go.
//
// Threading: main thread only (the QApplication's); the machine's blocking
// work runs on its own workers.
#pragma once

#include <optional>

#include "klovi/gui/quick_notes/capture_mount.h"
#include "klovi/gui/quick_notes/runtime_parts.h"
#include "klovi/voice/engines/background_task.h"

namespace klovi::gui::quick_notes {

class VoiceCaptureMount : public CaptureMount {
  Q_OBJECT

 public:
  // Builds the machine and the display, resolves the hotkey and the
  // activation mode (KLOVI_QUICKNOTE_ACTIVATION; a value not understood
  // logs its warning), registers the hotkey (a refusal is logged and leaves
  // hotkeyRegistered() false) and starts the warm-up; lines logged start
  // "[quicknote-hud] ".
  // Requires: the parts named required in RuntimeParts.
  explicit VoiceCaptureMount(RuntimeParts parts, QObject* parent = nullptr);
  // Tears down.
  ~VoiceCaptureMount() override;

 protected:
  void withdraw() override;

 private:
  std::optional<klovi::voice::Task<bool>> prewarm_;
};

}  // namespace klovi::gui::quick_notes
