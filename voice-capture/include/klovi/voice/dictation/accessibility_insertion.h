// Writing text into the focused element's selection through an
// accessibility interface, and checking afterwards that it landed. The
// live operation set reaches the element over the desktop's accessibility
// bus (AT-SPI, live_insertion_os.h); the logic is also tested on scripted
// elements.
//
// Pure logic over the element's four operations; any thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace klovi::voice {

// A selection in UTF-16 units: lower up to (not including) upper.
struct TextRange {
  long long lower = 0;
  long long upper = 0;
};

struct AccessibilityTextElement {
  // Whether the selected text can be set; nothing when the query failed.
  std::function<std::optional<bool>()> isSelectedTextSettable;
  // The element's whole value; nothing when it cannot be read.
  std::function<std::optional<QString>()> readValue;
  std::function<std::optional<TextRange>()> selectedRange;
  // Replaces the selection; true when the call succeeded.
  std::function<bool(const QString&)> writeSelectedText;
};

enum class AccessibilityInsertionOutcome {
  accepted,
  notSettable,
  baselineUnreadable,
  valueTooLarge,
  writeRefused,
  unverified,
  unchanged,
};

namespace accessibility_insertion {

// The longest value (UTF-16 units) that is still verified.
inline constexpr long long kMaxVerifiedLength = 65536;

// Writes `text` over the element's selection and verifies it: `accepted`
// only when the value afterwards shows the text in place (or, without a
// usable selection, once more than before).
AccessibilityInsertionOutcome perform(const QString& text, const AccessibilityTextElement& element);

// Non-overlapping occurrences of `needle` in `haystack`; 0 for an empty
// needle.
long long occurrences(const QString& needle, const QString& haystack);

}  // namespace accessibility_insertion

}  // namespace klovi::voice
