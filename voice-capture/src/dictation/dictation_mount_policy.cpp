#include "klovi/voice/dictation/dictation_mount_policy.h"

namespace klovi::voice {

std::string DictationMountPolicy::clashRefusalNote(std::string_view hotkeyRaw) {
  return std::string(hotkeyRaw) +
         " is also your Quick Note hotkey, so the dictation hotkey isn't registered. Choose a "
         "different combo for one of them, then relaunch Klovi.";
}

}  // namespace klovi::voice
