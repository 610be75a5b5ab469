/*
 * Compares optional texts and text maps so that different Unicode spellings of the same text are
 * equal.
 */
#include "core/unicode_text.h"

#include "klovi/platform/unicode.h"

namespace klovi::delivery::internal {

using platform::unicode::canonicallyEquivalent;

bool optionalTextsEquivalent(const std::optional<std::string>& a,
                             const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || canonicallyEquivalent(*a, *b);
}

bool stringMapsEquivalent(const std::map<std::string, std::string>& a,
                          const std::map<std::string, std::string>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto exact = b.find(key);
    // An identical key settles the entry by its value alone; the linear scan below runs just for
    // keys spelled differently in the two maps.
    if (exact != b.end()) {
      if (!canonicallyEquivalent(value, exact->second)) return false;
      continue;
    }
    bool matched = false;
    for (const auto& [otherKey, otherValue] : b) {
      if (canonicallyEquivalent(key, otherKey)) {
        // The first equivalent key in map order decides, whatever follows it.
        matched = canonicallyEquivalent(value, otherValue);
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace klovi::delivery::internal
