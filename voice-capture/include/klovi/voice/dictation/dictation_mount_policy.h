// voice::DictationMountPolicy: whether dictation is mounted at launch, and
// the note shown when its hotkey is refused because it is the quick-note
// hotkey too (the quick-note hotkey always keeps the combination).
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::voice {

struct DictationMountPolicy {
  // Mounted when the voice-capture controller exists (quick notes and
  // dictation are on at all) and the dictation switch is on.
  static bool shouldMount(bool controllerPresent, bool flagEnabled) {
    return controllerPresent && flagEnabled;
  }

  // `hotkeyRaw` as written, then " is also your Quick Note hotkey, so the
  // dictation hotkey isn't registered. Choose a different combo for one of
  // them, then relaunch Klovi."
  static std::string clashRefusalNote(std::string_view hotkeyRaw);
};

}  // namespace klovi::voice
