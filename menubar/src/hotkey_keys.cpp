#include "klovi/menubar/hotkey_keys.h"

#include <array>
#include <utility>

#include "klovi/menubar/shortcut_roster.h"
#include "klovi/platform/x11/x_hotkeys.h"

namespace klovi::menubar {
namespace {

// The key codes of the templates model's table, for the keys a global
// hotkey can take.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 49> kKeys = {{
    {0, "a"},    {1, "s"},      {2, "d"},     {3, "f"},     {4, "h"},    {5, "g"},    {6, "z"},
    {7, "x"},    {8, "c"},      {9, "v"},     {11, "b"},    {12, "q"},   {13, "w"},   {14, "e"},
    {15, "r"},   {16, "y"},     {17, "t"},    {18, "1"},    {19, "2"},   {20, "3"},   {21, "4"},
    {22, "6"},   {23, "5"},     {25, "9"},    {26, "7"},    {28, "8"},   {29, "0"},   {31, "o"},
    {32, "u"},   {34, "i"},     {35, "p"},    {37, "l"},    {38, "j"},   {40, "k"},   {45, "n"},
    {46, "m"},   {49, "space"}, {96, "f5"},   {97, "f6"},   {98, "f7"},  {99, "f3"},  {100, "f8"},
    {101, "f9"}, {103, "f11"},  {109, "f10"}, {111, "f12"}, {118, "f4"}, {120, "f2"}, {122, "f1"},
}};

}  // namespace

std::optional<std::string_view> hotkeyKeyName(std::uint32_t keyCode) {
  for (const auto& [code, name] : kKeys) {
    if (code == keyCode) return name;
  }
  return std::nullopt;
}

unsigned hotkeyModifiers(std::uint32_t modifiers) {
  unsigned bits = 0;
  if (modifiers & RosterHotkey::kControl) bits |= platform::x11::kHotkeyControl;
  if (modifiers & RosterHotkey::kOption) bits |= platform::x11::kHotkeyAlt;
  if (modifiers & RosterHotkey::kShift) bits |= platform::x11::kHotkeyShift;
  if (modifiers & RosterHotkey::kCommand) bits |= platform::x11::kHotkeySuper;
  return bits;
}

}  // namespace klovi::menubar
