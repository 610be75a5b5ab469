/*
 * Translates Qt's key and modifier values into the key codes and mask bits a Hotkey holds, and
 * turns a Hotkey back into text. One table serves both directions: keyCodeOf searches it by Qt
 * key, keyCaps by code. display only joins what keyCaps returns, so the two show the same names in
 * the same order.
 */
#include "klovi/gui/kit/key_codes.h"

#include <Qt>
#include <array>

namespace klovi::gui::kit {
namespace {

struct Key {
  int qt;
  int code;
  const char* name;
};

// Codes 36 and 48 have two rows each because Qt tells the keypad's Enter from Return and reports
// Shift+Tab as Key_Backtab. The rows of a pair share a name, so a search by code, which stops at
// the first, gives the same text for both.
constexpr std::array kKeys{
    Key{Qt::Key_A, 0, "A"},
    Key{Qt::Key_S, 1, "S"},
    Key{Qt::Key_D, 2, "D"},
    Key{Qt::Key_F, 3, "F"},
    Key{Qt::Key_H, 4, "H"},
    Key{Qt::Key_G, 5, "G"},
    Key{Qt::Key_Z, 6, "Z"},
    Key{Qt::Key_X, 7, "X"},
    Key{Qt::Key_C, 8, "C"},
    Key{Qt::Key_V, 9, "V"},
    Key{Qt::Key_B, 11, "B"},
    Key{Qt::Key_Q, 12, "Q"},
    Key{Qt::Key_W, 13, "W"},
    Key{Qt::Key_E, 14, "E"},
    Key{Qt::Key_R, 15, "R"},
    Key{Qt::Key_Y, 16, "Y"},
    Key{Qt::Key_T, 17, "T"},
    Key{Qt::Key_1, 18, "1"},
    Key{Qt::Key_2, 19, "2"},
    Key{Qt::Key_3, 20, "3"},
    Key{Qt::Key_4, 21, "4"},
    Key{Qt::Key_6, 22, "6"},
    Key{Qt::Key_5, 23, "5"},
    Key{Qt::Key_Equal, 24, "="},
    Key{Qt::Key_9, 25, "9"},
    Key{Qt::Key_7, 26, "7"},
    Key{Qt::Key_Minus, 27, "-"},
    Key{Qt::Key_8, 28, "8"},
    Key{Qt::Key_0, 29, "0"},
    Key{Qt::Key_BracketRight, 30, "]"},
    Key{Qt::Key_O, 31, "O"},
    Key{Qt::Key_U, 32, "U"},
    Key{Qt::Key_BracketLeft, 33, "["},
    Key{Qt::Key_I, 34, "I"},
    Key{Qt::Key_P, 35, "P"},
    Key{Qt::Key_Return, 36, "Return"},
    Key{Qt::Key_Enter, 36, "Return"},
    Key{Qt::Key_L, 37, "L"},
    Key{Qt::Key_J, 38, "J"},
    Key{Qt::Key_Apostrophe, 39, "'"},
    Key{Qt::Key_K, 40, "K"},
    Key{Qt::Key_Semicolon, 41, ";"},
    Key{Qt::Key_Backslash, 42, "\\"},
    Key{Qt::Key_Comma, 43, ","},
    Key{Qt::Key_Slash, 44, "/"},
    Key{Qt::Key_N, 45, "N"},
    Key{Qt::Key_M, 46, "M"},
    Key{Qt::Key_Period, 47, "."},
    Key{Qt::Key_Tab, 48, "Tab"},
    Key{Qt::Key_Backtab, 48, "Tab"},
    Key{Qt::Key_Space, 49, "Space"},
    Key{Qt::Key_QuoteLeft, 50, "`"},
    Key{Qt::Key_Backspace, 51, "Backspace"},
    Key{Qt::Key_Escape, 53, "Esc"},
    Key{Qt::Key_F5, 96, "F5"},
    Key{Qt::Key_F6, 97, "F6"},
    Key{Qt::Key_F7, 98, "F7"},
    Key{Qt::Key_F3, 99, "F3"},
    Key{Qt::Key_F8, 100, "F8"},
    Key{Qt::Key_F9, 101, "F9"},
    Key{Qt::Key_F11, 103, "F11"},
    Key{Qt::Key_F10, 109, "F10"},
    Key{Qt::Key_F12, 111, "F12"},
    Key{Qt::Key_Home, 115, "Home"},
    Key{Qt::Key_PageUp, 116, "Page Up"},
    Key{Qt::Key_Delete, 117, "Delete"},
    Key{Qt::Key_F4, 118, "F4"},
    Key{Qt::Key_End, 119, "End"},
    Key{Qt::Key_F2, 120, "F2"},
    Key{Qt::Key_PageDown, 121, "Page Down"},
    Key{Qt::Key_F1, 122, "F1"},
    Key{Qt::Key_Left, 123, "Left"},
    Key{Qt::Key_Right, 124, "Right"},
    Key{Qt::Key_Down, 125, "Down"},
    Key{Qt::Key_Up, 126, "Up"},
};

}  // namespace

// Empty for a key without a row; 0 could not stand for that, as it is the code of A.
std::optional<int> keyCodeOf(int qtKey) {
  for (const Key& k : kKeys) {
    if (k.qt == qtKey) return k.code;
  }
  return std::nullopt;
}

// Bits other than these four, such as Qt::KeypadModifier, are dropped, so they cannot make two
// masks differ.
std::uint32_t modifierMaskOf(int qtModifiers) {
  std::uint32_t mask = 0;
  if (qtModifiers & Qt::MetaModifier) mask |= kCommandMask;
  if (qtModifiers & Qt::ShiftModifier) mask |= kShiftMask;
  if (qtModifiers & Qt::AltModifier) mask |= kOptionMask;
  if (qtModifiers & Qt::ControlModifier) mask |= kControlMask;
  return mask;
}

// Modifiers come first and in a fixed order, so equal hotkeys read alike.
QStringList keyCaps(const Hotkey& hotkey) {
  QStringList caps;
  if (hotkey.modifiers & kControlMask) caps << QStringLiteral("Ctrl");
  if (hotkey.modifiers & kOptionMask) caps << QStringLiteral("Alt");
  if (hotkey.modifiers & kShiftMask) caps << QStringLiteral("Shift");
  if (hotkey.modifiers & kCommandMask) caps << QStringLiteral("Super");
  for (const Key& k : kKeys) {
    if (k.code == hotkey.keyCode) return caps << QString::fromLatin1(k.name);
  }
  // A code without a row still gets a cap: 10 gives "key 10".
  return caps << QStringLiteral("key %1").arg(hotkey.keyCode);
}

// Control and Shift with code 0 give "Ctrl+Shift+A".
QString display(const Hotkey& hotkey) { return keyCaps(hotkey).join(u'+'); }

}  // namespace klovi::gui::kit
