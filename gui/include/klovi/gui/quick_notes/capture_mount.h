// gui::quick_notes::CaptureMount: what klovi-app's quick-note and dictation
// runtimes (VoiceCaptureMount, DictationMount) share: the session machine
// over the runtime's dependency set with the heads-up display it renders
// through, the runtime's hotkey registered through its own registrar and
// enrolled in the process's hotkey suspension, the lines it logs behind the
// runtime's prefix (the hotkey's registration and every toast), and the
// teardown, which runs once.
//
// Threading: main thread only (the QApplication's); the machine's blocking
// work runs on its own workers.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "klovi/gui/quick_notes/runtime_parts.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_suspension.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::gui::quick_notes {

class CaptureMount : public QObject {
  Q_OBJECT

 public:
  // Tears down, if the runtime's own destructor has not (withdraw() then
  // no longer reaches the runtime).
  ~CaptureMount() override;

  klovi::voice::QuickNoteSessionMachine& machine() { return *machine_; }
  QuickNoteHUDPresenter& presenter() { return *presenter_; }
  const klovi::voice::ResolvedHotkey& resolvedHotkey() const { return hotkey_; }
  // The activation mode as the settings gave it at mount time; only its
  // warning is told (the machine reads the mode afresh at each capture).
  const klovi::voice::ResolvedActivation& resolvedActivation() const { return activation_; }
  // False from the teardown on.
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  bool isTornDown() const { return tornDown_; }

  // The suspension tried to put the hotkey back: a `registered` that differs
  // from hotkeyRegistered() is published (changed()) and logged; one equal
  // to it changes and logs nothing. The enrolment calls it.
  void noteHotkeyRestoreAttempt(bool registered);

  // Once only: the machine torn down (an active capture cancelled, a
  // waiting quit answered) and let go by the display, what the runtime
  // withdraws (withdraw()), a pre-started engine abandoned, the enrolment
  // ended, the hotkey unregistered and the display hidden; changed() is
  // emitted. Later calls do nothing.
  void teardown();

 Q_SIGNALS:
  void changed();

 protected:
  // `logPrefix` names the runtime in every line it logs; it must outlive
  // the mount (a constant). Requires: the parts named required in
  // RuntimeParts.
  CaptureMount(RuntimeParts parts, std::string_view logPrefix, QObject* parent);

  // Builds the machine over `deps` and the display that shows it (see
  // presentThrough), every toast logged. The runtime's constructor calls
  // it once, before anything else here.
  void mountMachine(klovi::voice::QuickNoteSessionMachine::Deps deps,
                    klovi::voice::QuickNoteSessionMachine::Timing timing,
                    klovi::voice::QuickNoteSessionMachine::Copy copy);
  // The hotkey the runtime mounts; its parse warning, if any, is logged.
  void takeHotkey(klovi::voice::ResolvedHotkey hotkey);
  // The activation mode the runtime mounts; its parse warning, if any, is
  // logged.
  void takeActivation(klovi::voice::ResolvedActivation activation);
  // Registers the hotkey taken for the machine; the outcome is logged, a
  // refusal leaves hotkeyRegistered() false. Once registered, the hotkey
  // is enrolled in the parts' suspension when they name one, and each of
  // the suspension's restore attempts reaches noteHotkeyRestoreAttempt().
  void registerHotkey();
  // The runtime's prefix + message + a line feed, to standard error in one
  // write.
  void log(const std::string& message) const;

  // What the runtime takes back at teardown once its machine is torn down;
  // nothing here. A runtime that withdraws something calls teardown() from
  // its own destructor.
  virtual void withdraw() {}

  RuntimeParts parts_;
  bool hotkeyRegistered_ = false;
  // Set by registerHotkey() when the hotkey was enrolled.
  std::shared_ptr<klovi::voice::HotkeySuspension::Enrolment> enrolment_;

 private:
  std::string_view logPrefix_;
  std::unique_ptr<klovi::voice::QuickNoteSessionMachine> machine_;
  std::unique_ptr<QuickNoteHUDPresenter> presenter_;
  klovi::voice::ResolvedHotkey hotkey_;
  klovi::voice::ResolvedActivation activation_;
  bool tornDown_ = false;
};

}  // namespace klovi::gui::quick_notes
