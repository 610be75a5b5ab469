/*
 * Holds a table of combinations the desktop uses itself and words a warning when a Klovi hotkey
 * falls on one. collisionWarning looks at the registered hotkey first and at the saved one only if
 * the first is free, because the two may differ until Klovi is relaunched.
 */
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
    // Rows are compared as parsed specs, so "alt+cmd+space" finds the row written "cmd+alt+space".
    if (HotkeySpec::parse(reservation.raw) == spec) return reservation;
  }
  return std::nullopt;
}

std::optional<Reservation> reservationForRaw(std::string_view raw) {
  const auto spec = HotkeySpec::parse(raw);
  if (!spec) return std::nullopt;
  return reservationFor(*spec);
}

namespace {

std::string reservedSentence(std::string_view use) {
  return " a desktop shortcut (" + std::string(use) +
         "), so the desktop may intercept it before Klovi sees it.";
}

}  // namespace

std::optional<std::string> collisionWarning(const std::optional<std::string>& activeRaw,
                                            const ResolvedHotkey& stored,
                                            const std::function<std::string(bool)>& closing) {
  // Text that can't be parsed leaves active empty, and the check moves on to the stored hotkey.
  const std::optional<HotkeySpec> active = activeRaw ? HotkeySpec::parse(*activeRaw) : std::nullopt;
  if (active) {
    if (const auto reservation = reservationFor(*active)) {
      if (stored.spec == *active) {
        return *activeRaw + " is also" + reservedSentence(reservation->systemUse) + closing(true);
      }
      // The saved hotkey is a different one, so the sentence names the old combination and says
      // when the change takes over.
      return "The hotkey currently registered, " + *activeRaw + ", is also" +
             reservedSentence(reservation->systemUse) +
             " Your saved change takes effect the next time Klovi launches." + closing(true);
    }
  }
  // The resolved text always parses (it is the stored text or the default).
  const auto reservation = reservationFor(stored.spec);
  if (!reservation) return std::nullopt;
  // closing(false) marks a warning about the stored hotkey, closing(true) one about the registered
  // hotkey. With "ctrl+alt+k" registered and "cmd+space" stored, this branch warns about
  // "cmd+space" ahead of the relaunch.
  if (activeRaw && active != stored.spec) {
    return stored.raw + ", which takes effect the next time Klovi launches, is also" +
           reservedSentence(reservation->systemUse) + closing(false);
  }
  return stored.raw + " is also" + reservedSentence(reservation->systemUse) + closing(false);
}

}  // namespace klovi::voice::SystemHotkeyReservations
