// kit::Hotkey and the one table between Qt's keys and the shortcut key
// codes the hotkey settings store (the virtual key codes of the keyboard's
// US layout, with the modifier mask: command 0x100, shift 0x200, option
// 0x800, control 0x1000). On this desktop Ctrl is control, Alt is option
// and Super is command, and keys are named in words as the keyboard labels
// them ("Ctrl", "Backspace"), never in another system's glyphs.
//
// Threading: any.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace klovi::gui::kit {

struct Hotkey {
  int keyCode = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const Hotkey&) const = default;
};

inline constexpr std::uint32_t kCommandMask = 0x100;
inline constexpr std::uint32_t kShiftMask = 0x200;
inline constexpr std::uint32_t kOptionMask = 0x800;
inline constexpr std::uint32_t kControlMask = 0x1000;

inline constexpr int kTabKeyCode = 48;
inline constexpr int kDeleteKeyCode = 51;
inline constexpr int kEscapeKeyCode = 53;
inline constexpr int kForwardDeleteKeyCode = 117;

// The key code of Qt key `qtKey` (a Qt::Key), or none for a key the table
// does not know (and for modifier keys alone).
std::optional<int> keyCodeOf(int qtKey);
// The mask of Qt keyboard modifiers `qtModifiers`; other flags (keypad,
// group switch) are left out.
std::uint32_t modifierMaskOf(int qtModifiers);
// The shortcut's key caps: its modifiers in the order Ctrl, Alt, Shift,
// Super, then the key's name as one cap ("Space", "F12"; "key " and the
// decimal code for a key without a name).
QStringList keyCaps(const Hotkey& hotkey);
// The shortcut as the user reads it: its caps joined by "+"
// ("Ctrl+Shift+K").
QString display(const Hotkey& hotkey);

}  // namespace klovi::gui::kit
