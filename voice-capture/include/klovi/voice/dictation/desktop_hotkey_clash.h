// voice::DesktopHotkeyClash: the settings screens' warning that a hotkey
// setting names a combination another application on this desktop holds
// already, so Klovi could not listen for it. What the desktop holds is
// asked of the desktop itself (HotkeyConnection::heldElsewhere), never
// looked up in a list.
//
// Threading: pure, but for what `heldElsewhere` does (the callers' probe
// asks the X server, on the main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_spec.h"

namespace klovi::voice::DesktopHotkeyClash {

// Whether another client of the desktop holds a combination; false when
// it is free, Klovi's own, or the desktop cannot be asked.
using HeldElsewhere = std::function<bool(const HotkeySpec&)>;

// The warning for the saved setting `stored` (resolved) when another
// application holds it: "<stored> is already held by another app on this
// desktop, so Klovi can't listen for it." with "<stored>, which takes
// effect the next time Klovi launches, ..." while another hotkey is
// registered in this launch (`activeRaw`, none when none is), then
// `closing` (what the user can do, with its leading blank). None when the
// saved combination is the one registered now (Klovi holds it; whether the
// desktop accepted it is the registration's note), when `heldElsewhere` is
// empty, or when nobody else holds it.
std::optional<std::string> warning(const std::optional<std::string>& activeRaw,
                                   const ResolvedHotkey& stored, const HeldElsewhere& heldElsewhere,
                                   std::string_view closing);

}  // namespace klovi::voice::DesktopHotkeyClash
