/*
 * Supplies the texts and choices of the dictation settings: warnings for hotkeys, notes on
 * registration and access, insertion labels and the outcome of a test insertion. Raw settings text
 * goes through the resolvers first, so labels and clash checks work on the value in effect rather
 * than the text as stored. The functions keep no state: what is running or registered comes in as
 * arguments.
 */
#include "klovi/voice/dictation/dictation_settings_policy.h"

#include "klovi/voice/dictation/desktop_hotkey_clash.h"
#include "klovi/voice/dictation/dictation_settings.h"

namespace klovi::voice {
namespace {

std::string closing() {
  // The leading space lets it follow a finished sentence directly.
  return " Choose another combo. The default is " + std::string(DictationHotkeyResolver::kDefault) +
         ".";
}

}  // namespace

std::optional<std::string> DictationSettingsPolicy::hotkeyWarning(std::string_view raw) {
  return DictationHotkeyResolver::resolve(raw).parseWarning;
}

std::optional<std::string> DictationSettingsPolicy::hotkeySystemCollisionWarning(
    const std::optional<std::string>& activeRaw, std::string_view storedRaw,
    const DesktopHotkeyClash::HeldElsewhere& heldElsewhere) {
  return DesktopHotkeyClash::warning(activeRaw, DictationHotkeyResolver::resolve(storedRaw),
                                     heldElsewhere, closing());
}

std::optional<std::string> DictationSettingsPolicy::hotkeyClashWarning(
    std::string_view dictationRaw, std::string_view quickNoteRaw) {
  const ResolvedHotkey dictation = DictationHotkeyResolver::resolve(dictationRaw);
  // Blank or unreadable quick note text resolves to its default, so a clash can arise with a
  // combination that setting never spelled out.
  if (dictation.spec != HotkeyResolver::resolve(quickNoteRaw).spec) return std::nullopt;
  return dictation.raw +
         " is also your Quick Note hotkey. Choose a different combo for one of them.";
}

std::optional<std::string> DictationSettingsPolicy::hotkeyRawForRecorder(
    std::uint32_t keyCode, std::uint32_t modifiers, std::span<const HotkeySpec> taken) {
  const HotkeySpec recorded{keyCode, modifiers};
  // Key code 200 with ctrl gives "ctrl+key200", which parse refuses, and a bare "a" fails for want
  // of a modifier. Both end in nullopt.
  std::string canonical = recorded.canonicalRaw();
  // The canonical text drops what it cannot name, so reading it back tells
  // whether the combination is one the settings file can hold at all.
  if (HotkeySpec::parse(canonical) != recorded) return std::nullopt;
  // A combination already in use gives the same nullopt, so the caller can't tell the two refusals
  // apart by the result.
  for (const HotkeySpec& other : taken) {
    if (other == recorded) return std::nullopt;
  }
  return canonical;
}

std::optional<DictationSettingsPolicy::Note> DictationSettingsPolicy::hotkeyRegistrationNote(
    std::optional<bool> registered) {
  // Unset means no registration outcome is known, which is neither acceptance nor refusal, so
  // nothing is said.
  if (!registered) return std::nullopt;
  if (*registered) return Note{"The desktop accepted this hotkey.", false};
  return Note{
      "The desktop refused this hotkey. Another app is probably using it. Choose a different "
      "combo, then relaunch Klovi.",
      true};
}

std::optional<DictationSettingsPolicy::Note> DictationSettingsPolicy::hotkeyStatusNote(
    std::optional<bool> registered, const std::optional<std::string>& clashRefusal) {
  // A clash refusal outranks the registration result, which would blame another app for a conflict
  // between Klovi's own two hotkeys.
  if (clashRefusal) return Note{*clashRefusal, true};
  return hotkeyRegistrationNote(registered);
}

QuickNoteActivationMode DictationSettingsPolicy::activation(std::string_view raw) {
  return DictationActivationResolver::resolve(raw).mode;
}

std::optional<std::string> DictationSettingsPolicy::activationWarning(std::string_view raw) {
  return DictationActivationResolver::resolve(raw).parseWarning;
}

std::string_view DictationSettingsPolicy::activationDescription(QuickNoteActivationMode mode) {
  return mode == QuickNoteActivationMode::toggle
             ? "Press to start, press again to insert."
             : "Hold the hotkey while you speak, then release to insert.";
}

std::string DictationSettingsPolicy::insertionRaw(std::string_view raw) {
  return DictationInsertionResolver::resolve(raw).raw;
}

std::string_view DictationSettingsPolicy::insertionLabel(std::string_view raw) {
  const std::string method = insertionRaw(raw);
  // insertionRaw has already lowered and checked the text, so exact comparison is enough here;
  // anything but these two names gets the paste label.
  if (method == "accessibility") return "Accessibility";
  if (method == "typing") return "Type it out";
  return "Paste (recommended)";
}

std::string_view DictationSettingsPolicy::insertionDescription(std::string_view raw) {
  const std::string method = insertionRaw(raw);
  if (method == "accessibility") {
    return "Inserts through the desktop's Accessibility, which leaves the clipboard alone. Some "
           "apps ignore it, and then Klovi pastes instead.";
  }
  if (method == "typing") {
    return "Types the words out. It's the slowest method and works in almost every app.";
  }
  return "Pastes through the clipboard and restores your clipboard when it can.";
}

std::optional<std::string> DictationSettingsPolicy::insertionWarning(std::string_view raw) {
  return DictationInsertionResolver::resolve(raw).parseWarning;
}

DictationSettingsPolicy::Note DictationSettingsPolicy::accessibilityNote(bool trusted,
                                                                         bool busReachable) {
  // Checked before the bus: without access the text goes to Quick Notes, while a missing bus costs
  // only one of the insertion methods.
  if (!trusted) {
    return {
        "Dictation needs Accessibility access to type into other apps. Until then, dictated text "
        "is saved to Quick Notes. Here that access is an X display with the XTEST extension, "
        "which this session doesn't offer: sign in to an X11 session, then relaunch Klovi.",
        true};
  }
  if (!busReachable) {
    return {
        "The desktop's accessibility bus isn't running, so Klovi can't insert through "
        "Accessibility and pastes or types instead. Turn on assistive technologies in the "
        "desktop's accessibility settings, or start at-spi-bus-launcher.",
        true};
  }
  return {"Accessibility access is on.", false};
}

std::optional<std::string> DictationSettingsPolicy::disabledNote(bool flagSaved,
                                                                 bool voiceCaptureRuntime,
                                                                 bool dictationRuntime) {
  // Order matters: dictation can't run without the quick notes runtime, so that advice comes
  // before anything about the dictation flag itself.
  if (!voiceCaptureRuntime) {
    return "Dictation needs quick notes. Turn them on under Quick Notes, then relaunch Klovi.";
  }
  if (dictationRuntime) return std::nullopt;
  // Saved but not running: the flag takes effect at relaunch, so this must not read as simply off.
  if (flagSaved) return "Dictation turns on the next time you relaunch Klovi.";
  return "Dictation is off, so its hotkey isn't listening.";
}

std::string DictationSettingsPolicy::testInsertionCountdownText(int secondsLeft) {
  return "Inserting in " + std::to_string(secondsLeft) +
         "\u2026 Click into the app you want the text in.";
}

std::string DictationSettingsPolicy::testInsertionResultText(
    const DictationInsertionResult& result) {
  if (const auto* refusal = std::get_if<DictationRefusal>(&result)) {
    return refusalSentence(*refusal);
  }
  // After the refusal has returned, std::get relies on the report being the only other
  // alternative; it throws otherwise.
  const auto& report = std::get<DictationInsertionReport>(result);
  std::string text = "Inserted into " + report.target.appName + " via " +
                     std::string(displayName(report.strategy));
  if (report.strategy == DictationInsertionStrategy::paste) {
    text += report.clipboardRestored ? ", clipboard restored" : ", clipboard not restored";
  }
  // When Accessibility failed in Editor and paste worked, the text is "Inserted into Editor via
  // paste, clipboard restored (Accessibility didn't land in Editor, pasted instead)."
  if (const auto summary = report.fellThroughSummary()) text += " (" + *summary + ")";
  return text + ".";
}

}  // namespace klovi::voice
