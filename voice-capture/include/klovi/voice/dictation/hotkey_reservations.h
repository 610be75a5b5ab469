// voice::SystemHotkeyReservations: the desktop's own shortcuts that a
// hotkey setting should not take, with what the desktop does with each; the
// settings screens warn against them.
//
// Threading: pure.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/hotkey_resolver.h"
#include "klovi/voice/dictation/hotkey_spec.h"

namespace klovi::voice::SystemHotkeyReservations {

struct Reservation {
  std::string_view raw;        // in the hotkey grammar
  std::string_view systemUse;  // shown to the user
  bool operator==(const Reservation&) const = default;
};

// The nine reservations, in their fixed order.
std::span<const Reservation> all();

// The first reservation whose text parses to `spec`; none when no row does.
std::optional<Reservation> reservationFor(const HotkeySpec& spec);
// The same for a text; none when it does not parse.
std::optional<Reservation> reservationForRaw(std::string_view raw);

// The settings screens' warning that a hotkey is also one of the desktop's
// shortcuts. `activeRaw` is the hotkey registered in this run (none: none
// is), `stored` the saved setting resolved. When the registered one
// collides, the warning is about it (and says when a different saved one
// takes effect); else about the saved one. `closing(afterTrial)` words what
// the user can do, `afterTrial` true when the registered hotkey collides.
// None when neither collides.
std::optional<std::string> collisionWarning(const std::optional<std::string>& activeRaw,
                                            const ResolvedHotkey& stored,
                                            const std::function<std::string(bool)>& closing);

}  // namespace klovi::voice::SystemHotkeyReservations
