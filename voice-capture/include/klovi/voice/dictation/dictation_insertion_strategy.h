// The three ways dictated text is put into the front application, and the
// order they are tried in: the user's preferred one first, then the others
// in the canonical order paste, accessibility, typing.
//
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::voice {

enum class DictationInsertionStrategy {
  // The text on the clipboard, the paste shortcut, the old clipboard back.
  paste,
  // The text written into the focused element's selection.
  accessibility,
  // The text as synthetic key events.
  typing,
};

// "paste", "accessibility", "typing": the settings value.
std::string_view rawValue(DictationInsertionStrategy strategy);
// "paste", "Accessibility", "typing": the word used in sentences.
std::string_view displayName(DictationInsertionStrategy strategy);
// Exactly one of the three raw values (case-sensitive, not trimmed);
// anything else gives nothing.
std::optional<DictationInsertionStrategy> parseInsertionStrategy(std::string_view raw);

namespace insertion_order {

inline constexpr std::array<DictationInsertionStrategy, 3> kCanonical = {
    DictationInsertionStrategy::paste, DictationInsertionStrategy::accessibility,
    DictationInsertionStrategy::typing};

// `preferred` first, then the other two in canonical order.
std::array<DictationInsertionStrategy, 3> order(DictationInsertionStrategy preferred);

}  // namespace insertion_order

}  // namespace klovi::voice
