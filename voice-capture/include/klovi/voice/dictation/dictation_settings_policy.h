// voice::DictationSettingsPolicy: every text the dictation settings screen
// shows: the hotkey's warnings (not a hotkey, the quick-note hotkey's, one
// another application on this desktop holds) and the combination a
// shortcut field records, the insertion methods' labels and descriptions, the activation
// descriptions, the hotkey registration and Accessibility status lines, the
// notes on switching dictation on and off (which takes effect at launch
// only) and the test insertion's countdown and result. Value warnings are those of the
// resolvers in dictation_settings.h.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/desktop_hotkey_clash.h"
#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/dictation/hotkey_spec.h"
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

  // The warning for a dictation hotkey text that is not a hotkey.
  static std::optional<std::string> hotkeyWarning(std::string_view raw);
  // The warning that another application on this desktop holds the saved
  // dictation hotkey (`storedRaw`, an invalid text counting as the
  // default), as `heldElsewhere` answers, worded for whether the saved
  // change is still to take effect after the one registered now
  // (`activeRaw`, none while dictation is not live); DesktopHotkeyClash
  // has the cases. None when nobody else holds it.
  static std::optional<std::string> hotkeySystemCollisionWarning(
      const std::optional<std::string>& activeRaw, std::string_view storedRaw,
      const DesktopHotkeyClash::HeldElsewhere& heldElsewhere);
  // While editing: the resolved dictation text and " is also your Quick Note
  // hotkey. Choose a different combo for one of them." when both texts
  // (each resolved with its own default) name the same combination.
  static std::optional<std::string> hotkeyClashWarning(std::string_view dictationRaw,
                                                       std::string_view quickNoteRaw);
  // The text to store for a combination a shortcut field recorded: its
  // canonical text; none when it has no name, no modifier, bits other than
  // ctrl, alt, shift and cmd, or is one of `taken`.
  static std::optional<std::string> hotkeyRawForRecorder(std::uint32_t keyCode,
                                                         std::uint32_t modifiers,
                                                         std::span<const HotkeySpec> taken);

  static QuickNoteActivationMode activation(std::string_view raw);
  static std::optional<std::string> activationWarning(std::string_view raw);
  static std::string_view activationDescription(QuickNoteActivationMode mode);

  // The method that applies for `raw` ("paste" for anything not known), its
  // label and description, and the warning for a value not known.
  static std::string insertionRaw(std::string_view raw);
  static std::string_view insertionLabel(std::string_view raw);
  static std::string_view insertionDescription(std::string_view raw);
  static std::optional<std::string> insertionWarning(std::string_view raw);

  // The Accessibility row: on when `trusted` (an X display with XTEST) and
  // the accessibility bus answers (`busReachable`); else what is missing
  // and what to do about it on this desktop, as a problem.
  static Note accessibilityNote(bool trusted, bool busReachable);

  // Why dictation is not listening, given the saved switch and what runs
  // now; none while dictation runs.
  static std::optional<std::string> disabledNote(bool flagSaved, bool voiceCaptureRuntime,
                                                 bool dictationRuntime);
  static bool needsRelaunch(bool savedEnabled, bool runtimeEnabled) {
    return savedEnabled != runtimeEnabled;
  }

  // "Inserting in <n>… Click into the app you want the text in."
  static std::string testInsertionCountdownText(int secondsLeft);
  // An insertion: "Inserted into <app> via <strategy>", for a paste whether
  // the clipboard was restored, what fell through in brackets, then ".". A
  // refusal: its sentence.
  static std::string testInsertionResultText(const DictationInsertionResult& result);
};

}  // namespace klovi::voice
