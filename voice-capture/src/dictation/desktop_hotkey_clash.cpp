#include "klovi/voice/dictation/desktop_hotkey_clash.h"

namespace klovi::voice::DesktopHotkeyClash {

std::optional<std::string> warning(const std::optional<std::string>& activeRaw,
                                   const ResolvedHotkey& stored, const HeldElsewhere& heldElsewhere,
                                   std::string_view closing) {
  const std::optional<HotkeySpec> active = activeRaw ? HotkeySpec::parse(*activeRaw) : std::nullopt;
  // The registered combination is Klovi's own grab: no other client can
  // hold it while Klovi does.
  if (active && *active == stored.spec) return std::nullopt;
  if (!heldElsewhere || !heldElsewhere(stored.spec)) return std::nullopt;
  const std::string when = activeRaw ? ", which takes effect the next time Klovi launches," : "";
  return stored.raw + when +
         " is already held by another app on this desktop, so Klovi can't listen for it." +
         std::string(closing);
}

}  // namespace klovi::voice::DesktopHotkeyClash
