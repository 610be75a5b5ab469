// app::TemplateHotkey: one global shortcut as the template roster and the
// dictation settings store it: a key code of the keyboard's physical keys
// (US-layout naming) and a modifier mask with four bits that count:
// command 0x100, shift 0x200, option 0x800, control 0x1000. On this
// desktop control is Ctrl, option is Alt and command is Super. The values
// are stored byte for byte; turning them into the desktop's key symbols
// belongs to the global-hotkey interface, not here.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::app {

struct TemplateHotkey {
  static constexpr std::uint32_t kCommand = 0x100;
  static constexpr std::uint32_t kShift = 0x200;
  static constexpr std::uint32_t kOption = 0x800;
  static constexpr std::uint32_t kControl = 0x1000;
  // The bits of which a usable global shortcut has at least one.
  static constexpr std::uint32_t kModifierBits = kCommand | kShift | kOption | kControl;

  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;

  // True when `modifiers` has at least one of the four bits.
  bool hasModifier() const { return (modifiers & kModifierBits) != 0; }

  // The shortcut as the user reads it: "Ctrl+", "Alt+", "Shift+", "Super+"
  // for the bits set, in that order, then the key's name ("M", "Space",
  // "F5", "Return", "Page Up": the shortcut field's names); a key code the
  // table does not know shows as "key " and the code in decimal. Super+M,
  // Ctrl+Alt+Shift+Super+K, Shift+key 10.
  std::string display() const;

  // The key's name alone, as display() ends.
  static std::string keyName(std::uint32_t keyCode);

  friend bool operator==(const TemplateHotkey&, const TemplateHotkey&) = default;
};

}  // namespace klovi::app
