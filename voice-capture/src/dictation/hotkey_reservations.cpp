#include "klovi/voice/dictation/hotkey_reservations.h"

#include <array>

namespace klovi::voice::SystemHotkeyReservations {
namespace {

constexpr std::array<Reservation, 9> kAll{{
    {"ctrl+space", "Select the previous input source"},
    {"ctrl+alt+space", "Select next source in the Input menu"},
    {"cmd+space", "Spotlight search"},
    {"cmd+alt+space", "File manager search window"},
    {"ctrl+cmd+space", "Show Emoji & Symbols"},
    {"cmd+shift+3", "Save a picture of the screen"},
    {"cmd+shift+4", "Save a picture of a selected area"},
    {"cmd+shift+5", "Screenshot and recording options"},
    {"cmd+alt+d", "Turn desktop panel hiding on/off"},
}};

}  // namespace

std::span<const Reservation> all() { return kAll; }

std::optional<Reservation> reservationFor(const HotkeySpec& spec) {
  for (const Reservation& reservation : kAll) {
    if (HotkeySpec::parse(reservation.raw) == spec) return reservation;
  }
  return std::nullopt;
}

std::optional<Reservation> reservationForRaw(std::string_view raw) {
  const auto spec = HotkeySpec::parse(raw);
  if (!spec) return std::nullopt;
  return reservationFor(*spec);
}

}  // namespace klovi::voice::SystemHotkeyReservations
