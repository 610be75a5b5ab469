// voice::HotkeySpec: one global hotkey as the settings file writes it
// ("ctrl+shift+space") and in its parsed form, a key code and a modifier
// mask. The codes and masks are the ones the settings have always stored
// (the US keyboard's virtual key codes; control 0x1000, alt 0x800, shift
// 0x200, cmd 0x100), so a text keeps its meaning wherever it is read.
//
// Also the two hotkeys the application has (HotkeyIdentity) and what a
// hotkey reports (HotkeyEvent).
//
// Threading: pure values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace klovi::voice {

enum class HotkeyEvent { pressed, released };

enum class HotkeyIdentity : std::uint32_t { quickNote = 1, dictation = 2 };

inline constexpr HotkeyIdentity kAllHotkeyIdentities[] = {HotkeyIdentity::quickNote,
                                                          HotkeyIdentity::dictation};

// The identity of raw value 1 or 2; none for any other.
std::optional<HotkeyIdentity> hotkeyIdentityFromRaw(std::uint32_t raw);

struct HotkeySpec {
  struct Name {
    std::string_view name;
    std::uint32_t value;
  };

  static constexpr std::uint32_t kControl = 0x1000;
  static constexpr std::uint32_t kAlt = 0x800;
  static constexpr std::uint32_t kShift = 0x200;
  static constexpr std::uint32_t kCmd = 0x100;

  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;

  bool operator==(const HotkeySpec&) const = default;

  // The hotkey a text names: pieces joined by "+", each trimmed of spaces
  // and tabs and read in lower case; the last is a key of keyCodes(), the
  // others one or more distinct names of modifierMasks() in any order. None
  // for any other text (a line break is never trimmed).
  static std::optional<HotkeySpec> parse(std::string_view text);

  // The modifiers present, in the order ctrl, alt, shift, cmd, then the
  // key's name, joined by "+". Unnamed mask bits are left out; a key code
  // without a name is written "key" and the code ("key50"), which does not
  // parse back.
  std::string canonicalRaw() const;

  // The name of keyCode; none when it has none.
  std::optional<std::string_view> keyName() const;

  // "ctrl", "alt", "shift", "cmd" with their masks, in that order.
  static std::span<const Name> modifierMasks();
  // The 49 key names (space, a-z, 0-9, f1-f12) with their codes.
  static std::span<const Name> keyCodes();

  // The default quick-note hotkey's spec ("ctrl+shift+space").
  static HotkeySpec fallback();
};

}  // namespace klovi::voice
