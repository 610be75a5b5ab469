// gui::quick_notes::DictationMount: klovi-app's dictation runtime: the session
// machine over the dictation dependency set (the text inserted into the
// front application through the live X11 operations, a paste's clipboard
// put back 0.3 s later), the heads-up display, and the dictation hotkey
// (KLOVI_DICTATION_HOTKEY, alt+shift+space by default) registered on X11
// unless it is the quick-note hotkey's combination, enrolled in the
// process's hotkey suspension. Mounting asks the controller to keep a
// recorder armed and a warm engine ready; teardown() withdraws both, once.
//
// Threading: main thread only (the QApplication's).
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "klovi/gui/quick_notes/runtime_parts.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::gui::quick_notes {

class DictationMount : public QObject {
  Q_OBJECT

 public:
  static constexpr double kPasteRestoreDelay = 0.3;

  // `inserter`: none, the live X11 operations on `display` (DISPLAY's value).
  // Requires: the parts named required in RuntimeParts.
  DictationMount(RuntimeParts parts, const std::string& display,
                 std::shared_ptr<klovi::voice::DictationInserting> inserter = nullptr,
                 QObject* parent = nullptr);
  // Tears down.
  ~DictationMount() override;

  klovi::voice::QuickNoteSessionMachine& machine() { return *machine_; }
  QuickNoteHUDPresenter& presenter() { return *presenter_; }
  const klovi::voice::ResolvedHotkey& resolvedHotkey() const { return hotkey_; }
  const klovi::voice::ResolvedActivation& resolvedActivation() const { return activation_; }
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  // The note shown when the hotkey is the quick-note hotkey's; none else.
  const std::optional<std::string>& hotkeyClashRefusal() const { return clashRefusal_; }
  bool isTornDown() const { return tornDown_; }

  // The suspension tried to put the hotkey back: `registered` is published
  // and logged.
  void noteHotkeyRestoreAttempt(bool registered);

  // Once only: the machine torn down, the armed recorder abandoned, the
  // arming and warm-engine requests withdrawn, a pre-started engine
  // abandoned, the enrolment ended, the hotkey unregistered and the display
  // hidden.
  void teardown();

  // "[dictation-hud] " + message + a line feed, to standard error.
  static void log(const std::string& message);

 Q_SIGNALS:
  void changed();

 private:
  RuntimeParts parts_;
  std::unique_ptr<klovi::voice::QuickNoteSessionMachine> machine_;
  std::unique_ptr<QuickNoteHUDPresenter> presenter_;
  klovi::voice::ResolvedHotkey hotkey_;
  klovi::voice::ResolvedActivation activation_;
  bool hotkeyRegistered_ = false;
  std::optional<std::string> clashRefusal_;
  std::shared_ptr<klovi::voice::HotkeySuspension::Enrolment> enrolment_;
  bool tornDown_ = false;
};

}  // namespace klovi::gui::quick_notes
