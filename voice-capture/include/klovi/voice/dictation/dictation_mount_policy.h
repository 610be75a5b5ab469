// voice::DictationMountPolicy: whether dictation is mounted at launch, and
// whether its hotkey may be registered: not when it is the quick-note
// hotkey too (the same key and modifiers, whatever the texts), which always
// keeps the combination; the note then says so.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/dictation_settings.h"
#include "klovi/voice/dictation/hotkey_resolver.h"

namespace klovi::voice {

struct DictationMountPolicy {
  // Mounted when the voice-capture controller exists (quick notes and
  // dictation are on at all) and the dictation switch is on.
  static bool shouldMount(bool controllerPresent, bool flagEnabled) {
    return controllerPresent && flagEnabled;
  }

  // What to do with the dictation hotkey at mount. `note` is present only
  // for refusedClash.
  struct RegistrationPlan {
    enum class Kind { registerHotkey, refusedClash };
    Kind kind = Kind::registerHotkey;
    ResolvedHotkey hotkey;  // the dictation hotkey, in either case
    std::optional<std::string> note = std::nullopt;
    friend bool operator==(const RegistrationPlan&, const RegistrationPlan&) = default;
  };

  // refusedClash with clashRefusalNote(dictation.raw) when the two specs are
  // equal; otherwise registerHotkey.
  static RegistrationPlan registrationPlan(const ResolvedHotkey& dictation,
                                           const ResolvedHotkey& quickNote);
  // Both hotkeys resolved from `source` (KLOVI_DICTATION_HOTKEY against
  // "alt+shift+space", KLOVI_QUICKNOTE_HOTKEY against "ctrl+shift+space"),
  // each keeping its own parse warning, then the rule above.
  static RegistrationPlan registrationPlan(const DictationSettingsSource& source);

  // `hotkeyRaw` as written, then " is also your Quick Note hotkey, so the
  // dictation hotkey isn't registered. Choose a different combo for one of
  // them, then relaunch Klovi."
  static std::string clashRefusalNote(std::string_view hotkeyRaw);
};

}  // namespace klovi::voice
