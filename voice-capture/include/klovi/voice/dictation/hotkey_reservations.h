// voice::SystemHotkeyReservations: the desktop's own shortcuts that a
// hotkey setting should not take, with what the desktop does with each; the
// settings screens warn against them.
//
// Threading: pure.
#pragma once

#include <optional>
#include <span>
#include <string_view>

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

}  // namespace klovi::voice::SystemHotkeyReservations
