// voice::DictationSettingsPolicy: every text the dictation settings screen
// shows that does not come from a hotkey parse: the insertion methods'
// labels and descriptions, the activation descriptions, the hotkey
// registration and Accessibility status lines, the notes on switching
// dictation on and off (which takes effect at launch only) and the test
// insertion's countdown. Warnings are those of the resolvers in
// dictation_settings.h.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/quick_notes/quick_note_activation.h"

namespace klovi::voice {

struct DictationSettingsPolicy {
  static constexpr int kTestInsertionCountdown = 3;
  static constexpr std::string_view kTestInsertionPhrase = "Hello from Klovi. Dictation test.";
  static constexpr std::string_view kQuickNotesSwitchingOffNote =
      "Quick notes are switching off. Dictation stops when you relaunch Klovi.";
  static constexpr std::string_view kAccessibilityButtonLabel = "Open Settings";

  // A status line and whether it reports a problem.
  struct Note {
    std::string text;
    bool isProblem = false;
    friend bool operator==(const Note&, const Note&) = default;
  };

  // None while `registered` is unknown; else whether the desktop accepted
  // the hotkey, a refusal being a problem.
  static std::optional<Note> hotkeyRegistrationNote(std::optional<bool> registered);
  // A clash note, when given, as a problem whatever `registered` says;
  // otherwise hotkeyRegistrationNote.
  static std::optional<Note> hotkeyStatusNote(std::optional<bool> registered,
                                              const std::optional<std::string>& clashRefusal);

  static QuickNoteActivationMode activation(std::string_view raw);
  static std::optional<std::string> activationWarning(std::string_view raw);
  static std::string_view activationDescription(QuickNoteActivationMode mode);

  // The method that applies for `raw` ("paste" for anything not known), its
  // label and description, and the warning for a value not known.
  static std::string insertionRaw(std::string_view raw);
  static std::string_view insertionLabel(std::string_view raw);
  static std::string_view insertionDescription(std::string_view raw);
  static std::optional<std::string> insertionWarning(std::string_view raw);

  static Note accessibilityNote(bool trusted);

  // Why dictation is not listening, given the saved switch and what runs
  // now; none while dictation runs.
  static std::optional<std::string> disabledNote(bool flagSaved, bool voiceCaptureRuntime,
                                                 bool dictationRuntime);
  static bool needsRelaunch(bool savedEnabled, bool runtimeEnabled) {
    return savedEnabled != runtimeEnabled;
  }

  // "Inserting in <n>… Click into the app you want the text in."
  static std::string testInsertionCountdownText(int secondsLeft);
};

}  // namespace klovi::voice
