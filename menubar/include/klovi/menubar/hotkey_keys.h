// menubar::hotkeyKeyName and hotkeyModifiers: a roster hotkey (a key code
// of the physical keys, US-layout naming, and the modifier mask) as the X
// display's global hotkeys take it: the key's name and Ctrl, Alt, Shift and
// Super for control, option, shift and command.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace klovi::menubar {

// The name of the key `keyCode` as platform::x11::XHotkeys grabs it
// ("a" ... "z", "0" ... "9", "space", "f1" ... "f12"); none for a key it
// cannot grab (punctuation, arrows, Return, F13 and up, unknown codes).
std::optional<std::string_view> hotkeyKeyName(std::uint32_t keyCode);

// The HotkeyModifier bits of `modifiers`: its four bits that count; the
// other bits are left out.
unsigned hotkeyModifiers(std::uint32_t modifiers);

}  // namespace klovi::menubar
