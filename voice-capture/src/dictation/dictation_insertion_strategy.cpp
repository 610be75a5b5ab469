/*
 * Turns insertion strategies into text and back, and puts them in the order to try. rawValue is
 * the spelling the parser matches, so a changed word there also changes what
 * parseInsertionStrategy accepts.
 */
#include "klovi/voice/dictation/dictation_insertion_strategy.h"

namespace klovi::voice {

std::string_view rawValue(DictationInsertionStrategy strategy) {
  switch (strategy) {
    case DictationInsertionStrategy::paste:
      return "paste";
    case DictationInsertionStrategy::accessibility:
      return "accessibility";
    case DictationInsertionStrategy::typing:
      return "typing";
  }
  return "paste";
}

std::string_view displayName(DictationInsertionStrategy strategy) {
  return strategy == DictationInsertionStrategy::accessibility ? "Accessibility"
                                                               : rawValue(strategy);
}

std::optional<DictationInsertionStrategy> parseInsertionStrategy(std::string_view raw) {
  for (const auto strategy : insertion_order::kCanonical) {
    // The match is exact: "Paste" or " paste" gives nullopt.
    if (rawValue(strategy) == raw) return strategy;
  }
  return std::nullopt;
}

namespace insertion_order {

std::array<DictationInsertionStrategy, 3> order(DictationInsertionStrategy preferred) {
  std::array<DictationInsertionStrategy, 3> result{preferred, preferred, preferred};
  std::size_t next = 1;
  for (const auto strategy : kCanonical) {
    // Slot 0 already holds preferred, so the loop may write two others at most; a third entry
    // differing from it would land past the array.
    if (strategy != preferred) result[next++] = strategy;
  }
  return result;
}

}  // namespace insertion_order

}  // namespace klovi::voice
