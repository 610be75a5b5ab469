// voice::VoiceSettingsPolicy: the rule book of the quick-notes settings
// tab: which fields a quick-note mode shows, how raw setting values read
// back as choices, the pinned note's issue and the preview of where a note
// would go, whether the tab shows and which tab opens, and every text the
// tab shows about the hotkey, its activation, the speech engine and a
// relaunch a change needs. Each function takes raw values as the settings
// file holds them and reads no file itself.
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "klovi/platform/time_zone.h"
#include "klovi/voice/dictation/desktop_hotkey_clash.h"
#include "klovi/voice/engines/dictation_asr_values.h"
#include "klovi/voice/quick_notes/quick_note_activation.h"
#include "klovi/voice/quick_notes/quick_note_destination.h"
#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {

class VoiceCaptureController;

class VoiceSettingsPolicy {
 public:
  using Instant = std::chrono::system_clock::time_point;

  VoiceSettingsPolicy() = delete;

  static constexpr std::string_view engineCaveat = "Faster models are more likely to mishear.";
  static constexpr std::string_view engineApplies = "Applies to your next quick note.";

  // A status line and whether it reports a problem.
  struct Note {
    std::string text;
    bool isProblem = false;
    friend bool operator==(const Note&, const Note&) = default;
  };

  // --- Quick-note mode and destination ---

  // quickNoteModeFromSetting: trimmed of tabs and space separators (not
  // line breaks); empty gives app, a mode's exact raw string that mode,
  // anything else app.
  static QuickNoteMode mode(std::string_view raw);
  // True only for note.
  static bool showsPinnedNoteField(QuickNoteMode mode);
  // True only for daily and weekly.
  static bool showsFolderField(QuickNoteMode mode);
  // None unless `mode` is note; for note, pinnedNoteUnset when the pinned
  // note normalises to no path (empty, only slashes or blanks, or a "." or
  // ".." piece).
  static std::optional<QuickNoteDestinationIssue> pinnedNoteIssue(QuickNoteMode mode,
                                                                  std::string_view pinnedNote);
  // The vault-relative path of the note a quick note taken at `at` would
  // land in, as the destination resolver resolves these three settings;
  // none when it would stay in the in-app store (every fallback included).
  static std::optional<std::string> destinationPreview(std::string_view modeRaw,
                                                       std::string_view pinnedNote,
                                                       std::string_view dir, Instant at,
                                                       const platform::TimeZone& timeZone);

  // --- Tab visibility and relaunch ---

  // Always true: the tab shows whether or not a controller runs.
  // `voiceCapture` may be null and is not kept.
  static bool tabVisible(const VoiceCaptureController* voiceCapture);
  // None stays none; exactly "voice" or "quicknotes" while the voice tab is
  // hidden gives none (the default tab); anything else unchanged.
  static std::optional<std::string> initialTab(const std::optional<std::string>& requested,
                                               bool voiceTabVisible);
  // None while voice capture runs in this launch; else the note that the
  // hotkey is not listening until quick notes are on and Klovi relaunched.
  static std::optional<std::string> disabledNote(bool runtimeEnabled);
  // Whether the saved switch differs from what this launch runs with.
  static bool needsRelaunchForVoiceCapture(bool savedEnabled, bool runtimeEnabled);

  // --- Hotkey ---

  // The quick-note hotkey resolver's warning for a text that is no hotkey
  // (resolved against "ctrl+shift+space"); none when it parses or is empty.
  static std::optional<std::string> hotkeyWarning(std::string_view raw);
  // None while registration is untried; else whether the desktop accepted
  // the hotkey, a refusal being a problem that names KLOVI_QUICKNOTE_HOTKEY.
  static std::optional<Note> hotkeyRegistrationNote(std::optional<bool> registered);
  // The warning that another application on this desktop holds the saved
  // hotkey (`storedRaw`, a text that is no hotkey counting as the default),
  // as `heldElsewhere` answers, worded for whether the saved change is
  // still to take effect after the one registered in this launch
  // (`activeRaw`, none when none is); DesktopHotkeyClash has the cases.
  // The text appears as given. None when nobody else holds it.
  static std::optional<std::string> hotkeySystemCollisionWarning(
      const std::optional<std::string>& activeRaw, std::string_view storedRaw,
      const DesktopHotkeyClash::HeldElsewhere& heldElsewhere);

  // --- Activation ---

  // The quick-note activation resolver's mode for `raw` (toggle by default).
  static QuickNoteActivationMode activationMode(std::string_view raw);
  // That resolution's warning; none for a valid or empty value.
  static std::optional<std::string> activationWarning(std::string_view raw);
  static std::string_view activationDescription(QuickNoteActivationMode mode);

  // --- Speech engine ---

  // Trimmed of tabs and space separators (not line breaks): exactly
  // "apple" gives apple, exactly "parakeet" parakeet, anything else
  // (empty, "sondrel", another case) sondrel.
  static DictationASRBackend engine(std::string_view raw);
  // The label of an offered engine; empty for apple, which is never
  // offered.
  static std::string_view engineLabel(DictationASRBackend backend);
  // The engines the settings screen offers, in order: sondrel, parakeet.
  // There is no system recogniser on this system, so apple is never
  // offered.
  static std::span<const DictationASRBackend> offeredEngines();
};

}  // namespace klovi::voice
