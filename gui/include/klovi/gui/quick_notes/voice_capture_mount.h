// gui::quick_notes::VoiceCaptureMount: klovi-app's quick-note runtime: the
// session machine over the quick-note dependency set, the heads-up display
// it renders through, and the quick-note hotkey (KLOVI_QUICKNOTE_HOTKEY,
// ctrl+shift+space by default) registered on X11 and enrolled in the
// process's hotkey suspension. Mounting starts a background warm-up of the
// speech engine. teardown() takes everything down once.
//
// Threading: main thread only (the QApplication's); the machine's blocking
// work runs on its own workers.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "klovi/gui/quick_notes/runtime_parts.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/engines/background_task.h"

namespace klovi::gui::quick_notes {

class VoiceCaptureMount : public QObject {
  Q_OBJECT

 public:
  // Builds the machine and the display, registers the hotkey (a refusal is
  // logged and leaves hotkeyRegistered() false) and starts the warm-up.
  // Requires: the parts named required in RuntimeParts.
  explicit VoiceCaptureMount(RuntimeParts parts, QObject* parent = nullptr);
  // Tears down.
  ~VoiceCaptureMount() override;

  klovi::voice::QuickNoteSessionMachine& machine() { return *machine_; }
  QuickNoteHUDPresenter& presenter() { return *presenter_; }
  const klovi::voice::ResolvedHotkey& resolvedHotkey() const { return hotkey_; }
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  bool isTornDown() const { return tornDown_; }

  // Once only: the warm-up is let go, the machine torn down (an active
  // capture cancelled, a waiting quit answered), a pre-started engine
  // abandoned, the enrolment ended, the hotkey unregistered and the display
  // hidden. Later calls do nothing.
  void teardown();

  // "[quicknote-hud] " + message + a line feed, to standard error.
  static void log(const std::string& message);

 Q_SIGNALS:
  void changed();

 private:
  RuntimeParts parts_;
  std::unique_ptr<klovi::voice::QuickNoteSessionMachine> machine_;
  std::unique_ptr<QuickNoteHUDPresenter> presenter_;
  klovi::voice::ResolvedHotkey hotkey_;
  bool hotkeyRegistered_ = false;
  std::shared_ptr<klovi::voice::HotkeySuspension::Enrolment> enrolment_;
  std::optional<klovi::voice::Task<bool>> prewarm_;
  bool tornDown_ = false;
};

}  // namespace klovi::gui::quick_notes
