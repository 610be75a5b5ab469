/*
 * Decides whether the dictation hotkey may be registered beside the Quick Note one. Both settings
 * are resolved first, defaults included, and equal results give a refusal with a note to show.
 */
#include "klovi/voice/dictation/dictation_mount_policy.h"

namespace klovi::voice {

DictationMountPolicy::RegistrationPlan DictationMountPolicy::registrationPlan(
    const ResolvedHotkey& dictation, const ResolvedHotkey& quickNote) {
  // Specs are compared, not text, so "Ctrl+Space" and "ctrl + space" clash; the note quotes the
  // dictation spelling.
  if (dictation.spec == quickNote.spec) {
    return {RegistrationPlan::Kind::refusedClash, dictation, clashRefusalNote(dictation.raw)};
  }
  return {RegistrationPlan::Kind::registerHotkey, dictation};
}

DictationMountPolicy::RegistrationPlan DictationMountPolicy::registrationPlan(
    const DictationSettingsSource& source) {
  return registrationPlan(DictationHotkeyResolver::resolve(source),
                          HotkeyResolver::resolve(source.value(HotkeyResolver::kEnvKey)));
}

std::string DictationMountPolicy::clashRefusalNote(std::string_view hotkeyRaw) {
  return std::string(hotkeyRaw) +
         " is also your Quick Note hotkey, so the dictation hotkey isn't registered. Choose a "
         "different combo for one of them, then relaunch Klovi.";
}

}  // namespace klovi::voice
