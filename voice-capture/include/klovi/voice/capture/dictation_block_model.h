// voice::DictationBlockModel: what the dictation settings block shows and
// does, over the settings being edited (one auto-save controller, which
// saves every change) and what runs now (the capture runtimes as mounted).
// Its six rows: the dictation switch with its note and relaunch chip; the
// hotkey with up to four notes (not a hotkey, held by another application
// on the desktop, the quick-note hotkey's, and while dictation runs whether
// the desktop took it); the activation and the insertion method with their
// descriptions and warnings; the Accessibility access (an X display with
// XTEST, and the desktop's accessibility bus, with what to do where one is
// missing and the desktop's accessibility settings to open); and the test
// insertion, a countdown of 3, 2, 1 seconds and then the test phrase into
// the front application, its outcome logged.
//
// Every text comes from DictationSettingsPolicy and the resolvers of
// dictation_settings.h. The switch and the hotkey take effect at the next
// mount of the runtimes (the runtime resolves them once); the activation and
// the insertion method at the next use.
//
// Threading: main thread only (the auto-save controller's). The test
// insertion runs on a thread of the model; its countdown and result come
// back through the event loop, and only the latest run writes the line.
// The destructor stops a running test and waits for its thread.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"
#include "klovi/voice/dictation/accessibility_settings.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"
#include "klovi/voice/dictation/hotkey_spec.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::voice {

// The capture runtimes as mounted now.
struct DictationRuntimeState {
  // The application has a capture controller (quick notes were on when the
  // runtimes were mounted).
  bool voiceCapture = false;
  // The dictation runtime runs; the three below describe it.
  bool dictation = false;
  std::string hotkeyRaw;
  bool hotkeyRegistered = false;
  std::optional<std::string> clashRefusal;
  friend bool operator==(const DictationRuntimeState&, const DictationRuntimeState&) = default;
};

class DictationBlockModel : public QObject {
  Q_OBJECT

 public:
  using Note = DictationSettingsPolicy::Note;

  static constexpr std::string_view kRelaunchChip = "Saved. Relaunch Klovi to apply.";
  // Before the reason of a test insertion that failed otherwise than by
  // being stopped.
  static constexpr std::string_view kTestFailedLead = "Test insertion failed: ";

  struct Params {
    // Required, outliving the model: the edited settings.
    app::SettingsAutoSaveController* settings = nullptr;
    // What runs now; asked again at runtimeChanged().
    std::function<DictationRuntimeState()> runtime;
    // The shortcuts of the note templates and the start-recording shortcut,
    // which the dictation hotkey may not take.
    std::function<std::vector<HotkeySpec>()> templateHotkeys;
    // Whether another application on the desktop holds a combination (asked
    // at each hotkeyNotes()); empty: nobody else holds any.
    DesktopHotkeyClash::HeldElsewhere hotkeyHeldElsewhere;
    // The live insertion operations (made at the first call), the ones
    // dictation inserts through: the Accessibility trust is theirs, and each
    // test inserts through them.
    std::function<DictationInsertionOS()> insertionOS;
    // Whether the desktop's accessibility bus answers now (asked at each
    // refreshTrust()); empty: it never does.
    std::function<bool()> accessibilityBus;
    // Starts the desktop's accessibility settings; none: they are not
    // offered.
    platform::ProcessTable* processes = nullptr;
    // Takes each line the test insertion logs, from the test's thread.
    // Empty: standard error, behind "[dictation-hud] ".
    std::function<void(const std::string&)> log;
    // Asked on the main thread as each test starts: a check, callable from
    // the test's thread, that is true while a quick note or dictation
    // captures or finishes. Empty (or an empty check): never.
    std::function<std::function<bool()>()> captureProbe;
    // Where the test reads the insertion method the runtime would use.
    std::string configEnvPath;
    std::map<std::string, std::string> processEnv;
    platform::Services* sys = nullptr;
    library::RefusalLog* refusals = nullptr;
    // The countdown's wait; empty: a real second that a stop cuts short.
    std::function<void(double seconds)> sleep;
  };

  // Requires: params.settings, sys and refusals set and outliving the model.
  explicit DictationBlockModel(Params params, QObject* parent = nullptr);
  ~DictationBlockModel() override;

  const app::KloviSettings& settings() const;
  const DictationRuntimeState& runtime() const { return runtime_; }
  // What runs changed (a mount, a teardown, the hotkey's registration).
  void runtimeChanged();

  // Every row but the switch is usable only while quick notes are on in
  // the edited settings.
  bool quickNotesEnabled() const;

  // Row 1. The switch can always be turned off; on, only with quick notes.
  bool dictationEnabled() const;
  bool switchEnabled() const;
  void setDictationEnabled(bool on);
  std::optional<std::string> disabledNote() const;
  // kRelaunchChip shows when the saved switch differs from what runs.
  bool needsRelaunch() const;

  // Row 2. The edited hotkey (none when its text is not a hotkey).
  std::optional<HotkeySpec> hotkey() const;
  // In order: the edited text's parse warning, another application
  // holding it, the quick-note clash (all problems), and while dictation
  // runs the registration status.
  std::vector<Note> hotkeyNotes() const;
  // The edited quick-note hotkey, every template shortcut, the start
  // shortcut.
  std::vector<HotkeySpec> takenCombos() const;
  // A recorded combination (none: the field was cleared, which stores
  // the default): true when stored; false, storing nothing, for one that
  // the settings file cannot hold or that is taken.
  bool commitHotkey(std::optional<HotkeySpec> recorded);

  // Row 3.
  QuickNoteActivationMode activation() const;
  void setActivation(QuickNoteActivationMode mode);
  std::string_view activationDescription() const;
  std::optional<std::string> activationWarning() const;

  // Row 4: the method shown ("paste" for a value not known).
  std::string insertion() const;
  void setInsertion(std::string_view method);
  std::string_view insertionDescription() const;
  std::optional<std::string> insertionWarning() const;

  // Row 5: none until the first refreshTrust(), which also asks whether
  // the accessibility bus answers and, when it does not, looks for the
  // desktop's accessibility settings along PATH.
  const std::optional<bool>& accessibilityTrusted() const { return trusted_; }
  void refreshTrust();
  std::optional<Note> accessibilityNote() const;
  // Whether the row offers kAccessibilityButtonLabel: trusted, the bus does
  // not answer, and the desktop has accessibility settings to open.
  bool offersAccessibilitySettings() const;
  // Opens them (nothing when not offered); false when they could not be
  // started.
  bool openAccessibilitySettings();

  // Row 6. The test can start while dictation runs and none is in flight.
  const std::optional<std::string>& testLine() const { return testLine_; }
  bool testRunning() const { return testRunning_; }
  bool canTest() const;
  // Starts a test (nothing when it cannot): the line clears, then reads
  // the countdown and at the end the result.
  void runTestInsertion();
  // Stops the running test: nothing it would still report is written.
  void cancelTestInsertion();

 signals:
  // Anything above changed.
  void changed();

 private:
  void edit(const std::function<void(app::KloviSettings&)>& change);
  void finishTest(int run, std::optional<std::string> line);

  Params params_;
  DictationRuntimeState runtime_;
  std::optional<bool> trusted_;
  bool busReachable_ = false;
  std::optional<AccessibilitySettings::Program> settingsProgram_;
  std::optional<std::string> testLine_;
  bool testRunning_ = false;
  int testRun_ = 0;
  std::jthread test_;
  // Stopped runs still unwinding, joined at the end.
  std::vector<std::jthread> stopped_;
};

}  // namespace klovi::voice
