/*
 * Translates hotkeys between text such as "ctrl+space" and a key code with a modifier mask. Two
 * tables drive both directions: parse looks names up in them, canonicalRaw and keyName look values
 * up. Differently written texts of one combination parse to the same code and mask.
 */
#include "klovi/voice/dictation/hotkey_spec.h"

#include <array>
#include <vector>

#include "klovi/app/settings/klovi_settings.h"

namespace klovi::voice {
namespace {

using Name = HotkeySpec::Name;

// The order here is the order canonicalRaw writes, so moving a row changes the text it produces.
constexpr std::array<Name, 4> kModifiers{{{"ctrl", HotkeySpec::kControl},
                                          {"alt", HotkeySpec::kAlt},
                                          {"shift", HotkeySpec::kShift},
                                          {"cmd", HotkeySpec::kCmd}}};

constexpr std::array<Name, 49> kKeys{{
    {"space", 49}, {"a", 0},   {"b", 11},   {"c", 8},    {"d", 2},     {"e", 14},    {"f", 3},
    {"g", 5},      {"h", 4},   {"i", 34},   {"j", 38},   {"k", 40},    {"l", 37},    {"m", 46},
    {"n", 45},     {"o", 31},  {"p", 35},   {"q", 12},   {"r", 15},    {"s", 1},     {"t", 17},
    {"u", 32},     {"v", 9},   {"w", 13},   {"x", 7},    {"y", 16},    {"z", 6},     {"0", 29},
    {"1", 18},     {"2", 19},  {"3", 20},   {"4", 21},   {"5", 23},    {"6", 22},    {"7", 26},
    {"8", 28},     {"9", 25},  {"f1", 122}, {"f2", 120}, {"f3", 99},   {"f4", 118},  {"f5", 96},
    {"f6", 97},    {"f7", 98}, {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
}};

// Spaces and tabs only: a line break stays and spoils the piece.
std::string trimmedLower(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of(" \t");
  // An empty result matches no name, so "ctrl+" and "ctrl++a" are refused by the lookups in parse.
  if (first == std::string_view::npos) return {};
  piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
  std::string lowered(piece);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<std::uint32_t> lookup(std::span<const Name> names, std::string_view name) {
  for (const Name& entry : names) {
    // An optional, not a zero, reports a miss, since 0 is the real code of "a".
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HotkeyIdentity> hotkeyIdentityFromRaw(std::uint32_t raw) {
  if (raw == 1) return HotkeyIdentity::quickNote;
  if (raw == 2) return HotkeyIdentity::dictation;
  return std::nullopt;
}

std::optional<HotkeySpec> HotkeySpec::parse(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    pieces.push_back(trimmedLower(text.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A key alone is no hotkey: at least one modifier must stand before it.
  if (pieces.size() < 2) return std::nullopt;
  const auto key = lookup(kKeys, pieces.back());
  if (!key) return std::nullopt;
  std::uint32_t modifiers = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto mask = lookup(kModifiers, pieces[i]);
    // A repeated modifier is refused rather than merged, so "ctrl+ctrl+a" gives nullopt.
    if (!mask || (modifiers & *mask) != 0) return std::nullopt;
    modifiers |= *mask;
  }
  // "Cmd + Shift + K" ends as key 40 with both masks set, and canonicalRaw writes it back as
  // "shift+cmd+k".
  return HotkeySpec{*key, modifiers};
}

std::string HotkeySpec::canonicalRaw() const {
  std::string text;
  for (const Name& modifier : kModifiers) {
    if ((modifiers & modifier.value) != 0) {
      text += modifier.name;
      text += '+';
    }
  }
  if (auto name = keyName()) {
    text += *name;
  } else {
    text += "key" + std::to_string(keyCode);
  }
  return text;
}

std::optional<std::string_view> HotkeySpec::keyName() const {
  for (const Name& key : kKeys) {
    if (key.value == keyCode) return key.name;
  }
  return std::nullopt;
}

std::span<const HotkeySpec::Name> HotkeySpec::modifierMasks() { return kModifiers; }

std::span<const HotkeySpec::Name> HotkeySpec::keyCodes() { return kKeys; }

HotkeySpec HotkeySpec::fallback() {
  // The built-in default has to parse, as the result is dereferenced unchecked; it is parsed once,
  // on the first call.
  static const HotkeySpec spec = *parse(app::KloviSettings::Defaults::quickNoteHotkey);
  return spec;
}

}  // namespace klovi::voice
