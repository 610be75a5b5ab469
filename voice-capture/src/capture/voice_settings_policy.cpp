/*
 * Works out what voice settings mean and what to tell the user about them: mode, engine and
 * activation from raw strings, which fields apply, and which notes or warnings to show. The
 * methods keep no state between calls, so each answer depends on the arguments passed in. Most
 * parsing is left to shared resolvers, and this code picks the part of their result that a
 * settings screen needs. For warnings and notes, nullopt means there is nothing to show.
 */
#include "klovi/voice/capture/voice_settings_policy.h"

#include <array>

#include "engines/text_shaping.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/voice/dictation/desktop_hotkey_clash.h"
#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_spec.h"

namespace klovi::voice {
namespace {

constexpr std::string_view kDefaultHotkey = app::KloviSettings::Defaults::quickNoteHotkey;

// Starts with a space because DesktopHotkeyClash::warning() appends it directly after its own full
// stop.
std::string closing() {
  return " Set KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to another combo. The default is " +
         std::string(kDefaultHotkey) + ".";
}

// Must keep static storage, since offeredEngines() returns a span over it. engine() can also
// return apple, which is not listed here, so a caller cannot assume that the current engine is
// among those offered.
constexpr std::array<DictationASRBackend, 2> kOfferedEngines = {DictationASRBackend::sondrel,
                                                                DictationASRBackend::parakeet};

}  // namespace

QuickNoteMode VoiceSettingsPolicy::mode(std::string_view raw) {
  return quickNoteModeFromSetting(raw);
}

bool VoiceSettingsPolicy::showsPinnedNoteField(QuickNoteMode mode) {
  return mode == QuickNoteMode::note;
}

bool VoiceSettingsPolicy::showsFolderField(QuickNoteMode mode) { return isPeriodic(mode); }

std::optional<QuickNoteDestinationIssue> VoiceSettingsPolicy::pinnedNoteIssue(
    QuickNoteMode mode, std::string_view pinnedNote) {
  if (mode != QuickNoteMode::note) return std::nullopt;
  // Only success matters here and the normalized path is dropped, so a path that cannot be
  // normalized gives the same issue as one left blank.
  if (QuickNoteDestinationResolver::normalizedRelativePath(std::string(pinnedNote))) {
    return std::nullopt;
  }
  return QuickNoteDestinationIssue::pinnedNoteUnset();
}

std::optional<std::string> VoiceSettingsPolicy::destinationPreview(
    std::string_view modeRaw, std::string_view pinnedNote, std::string_view dir, Instant at,
    const platform::TimeZone& timeZone) {
  const QuickNoteDestinationResolution resolution = QuickNoteDestinationResolver::resolve(
      std::string(modeRaw), std::string(pinnedNote), std::string(dir), at, timeZone);
  // The app destination has no relative path to preview. Otherwise the path holds for the instant
  // and time zone the caller passed.
  if (resolution.destination.kind == QuickNoteDestination::Kind::app) return std::nullopt;
  return resolution.destination.relativePath;
}

bool VoiceSettingsPolicy::tabVisible(const VoiceCaptureController*) { return true; }

std::optional<std::string> VoiceSettingsPolicy::initialTab(
    const std::optional<std::string>& requested, bool voiceTabVisible) {
  if (!requested) return std::nullopt;
  // Both names depend on the voice tab being visible. Any other requested name passes through
  // unchecked, so the caller must cope with unknown tabs.
  if ((*requested == "voice" || *requested == "quicknotes") && !voiceTabVisible) {
    return std::nullopt;
  }
  return requested;
}

std::optional<std::string> VoiceSettingsPolicy::disabledNote(bool runtimeEnabled) {
  if (runtimeEnabled) return std::nullopt;
  return "Quick notes are off, so the hotkey isn't listening. Open quick notes still shows the "
         "ones you already captured. Turn them on and relaunch Klovi to capture again.";
}

bool VoiceSettingsPolicy::needsRelaunchForVoiceCapture(bool savedEnabled, bool runtimeEnabled) {
  // Differs in both directions: switching voice capture off needs a relaunch just as switching it
  // on does.
  return savedEnabled != runtimeEnabled;
}

std::optional<std::string> VoiceSettingsPolicy::hotkeyWarning(std::string_view raw) {
  return HotkeyResolver::resolve(raw, kDefaultHotkey).parseWarning;
}

std::optional<VoiceSettingsPolicy::Note> VoiceSettingsPolicy::hotkeyRegistrationNote(
    std::optional<bool> registered) {
  // An unset value is kept apart from false, so an unknown registration result is not reported as
  // a refusal.
  if (!registered) return std::nullopt;
  if (*registered) return Note{"The desktop accepted this hotkey.", false};
  return Note{
      "The desktop refused this hotkey. Another app is probably using it. Set "
      "KLOVI_QUICKNOTE_HOTKEY in ~/.config/klovi/env to a different combo, then relaunch Klovi.",
      true};
}

std::optional<std::string> VoiceSettingsPolicy::hotkeySystemCollisionWarning(
    const std::optional<std::string>& activeRaw, std::string_view storedRaw,
    const DesktopHotkeyClash::HeldElsewhere& heldElsewhere) {
  // The stored hotkey is resolved first, while activeRaw goes in as text and is parsed by the
  // callee. No warning results when both come to the same combination.
  return DesktopHotkeyClash::warning(activeRaw, HotkeyResolver::resolve(storedRaw, kDefaultHotkey),
                                     heldElsewhere, closing());
}

QuickNoteActivationMode VoiceSettingsPolicy::activationMode(std::string_view raw) {
  return QuickNoteActivationResolver::resolve(raw).mode;
}

std::optional<std::string> VoiceSettingsPolicy::activationWarning(std::string_view raw) {
  return QuickNoteActivationResolver::resolve(raw).parseWarning;
}

std::string_view VoiceSettingsPolicy::activationDescription(QuickNoteActivationMode mode) {
  switch (mode) {
    case QuickNoteActivationMode::hold:
      return "Hold the hotkey while you speak, then release to finish. A quick tap records "
             "nothing. If a release is missed, the note keeps recording until you press the "
             "hotkey again.";
    case QuickNoteActivationMode::toggle:
      return "Press the hotkey to start, and press it again to stop. Best for longer notes.";
  }
  // Reached only if mode matches neither case. Without a default label, compilers can warn when a
  // new enumerator is not handled.
  return {};
}

DictationASRBackend VoiceSettingsPolicy::engine(std::string_view raw) {
  const std::string trimmed = internal::trimSpaceSeparators(raw);
  // The comparison is exact after trimming, so "Parakeet" with a capital is not recognised.
  // Unknown and empty values silently become sondrel.
  if (trimmed == "apple") return DictationASRBackend::apple;
  if (trimmed == "parakeet") return DictationASRBackend::parakeet;
  return DictationASRBackend::sondrel;
}

std::string_view VoiceSettingsPolicy::engineLabel(DictationASRBackend backend) {
  return label(backend);
}

std::span<const DictationASRBackend> VoiceSettingsPolicy::offeredEngines() {
  return kOfferedEngines;
}

}  // namespace klovi::voice
