/*
 * Turns a shortcut's key code and modifier bits into text for display. display() writes the
 * modifiers in a fixed order and ends with keyName(), which looks the code up in a table: key code
 * 0 with control and shift reads "Ctrl+Shift+A".
 */
#include "klovi/app/templates/template_hotkey.h"

#include <map>
#include <string_view>

namespace klovi::app {
namespace {

// The key names by key code: the names the shortcut fields show for the
// same codes (words, as this desktop writes keys, never another system's
// key symbols), so a shortcut reads alike in every place.
const std::map<std::uint32_t, std::string_view>& keyNames() {
  // Built on the first call and shared from then on. The codes don't follow the order of the
  // digits: 22 is "6" and 23 is "5".
  static const std::map<std::uint32_t, std::string_view> table = {
      {0, "A"},          {1, "S"},      {2, "D"},           {3, "F"},        {4, "H"},
      {5, "G"},          {6, "Z"},      {7, "X"},           {8, "C"},        {9, "V"},
      {11, "B"},         {12, "Q"},     {13, "W"},          {14, "E"},       {15, "R"},
      {16, "Y"},         {17, "T"},     {18, "1"},          {19, "2"},       {20, "3"},
      {21, "4"},         {22, "6"},     {23, "5"},          {24, "="},       {25, "9"},
      {26, "7"},         {27, "-"},     {28, "8"},          {29, "0"},       {30, "]"},
      {31, "O"},         {32, "U"},     {33, "["},          {34, "I"},       {35, "P"},
      {36, "Return"},    {37, "L"},     {38, "J"},          {39, "'"},       {40, "K"},
      {41, ";"},         {42, "\\"},    {43, ","},          {44, "/"},       {45, "N"},
      {46, "M"},         {47, "."},     {48, "Tab"},        {49, "Space"},   {50, "`"},
      {51, "Backspace"}, {53, "Esc"},   {76, "Enter"},      {96, "F5"},      {97, "F6"},
      {98, "F7"},        {99, "F3"},    {100, "F8"},        {101, "F9"},     {103, "F11"},
      {105, "F13"},      {107, "F14"},  {109, "F10"},       {111, "F12"},    {113, "F15"},
      {114, "Help"},     {115, "Home"}, {116, "Page Up"},   {117, "Delete"}, {118, "F4"},
      {119, "End"},      {120, "F2"},   {121, "Page Down"}, {122, "F1"},     {123, "Left"},
      {124, "Right"},    {125, "Down"}, {126, "Up"},
  };
  return table;
}

}  // namespace

// A code that isn't in the table still gets a distinct name: 10 gives "key 10".
std::string TemplateHotkey::keyName(std::uint32_t keyCode) {
  const auto& table = keyNames();
  if (const auto found = table.find(keyCode); found != table.end()) {
    return std::string(found->second);
  }
  return "key " + std::to_string(keyCode);
}

// Each modifier is tested by its own bit, and bits other than these four leave no trace in the
// text. With no modifier set, the key name stands alone.
std::string TemplateHotkey::display() const {
  std::string text;
  if (modifiers & kControl) text += "Ctrl+";
  if (modifiers & kOption) text += "Alt+";
  if (modifiers & kShift) text += "Shift+";
  if (modifiers & kCommand) text += "Super+";
  return text + keyName(keyCode);
}

}  // namespace klovi::app
