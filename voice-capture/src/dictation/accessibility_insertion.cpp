/*
 * Replaces the selected text of an accessibility element, then reads the value back to judge
 * whether the write took effect. The early checks return before anything is written. With a usable
 * selection the whole value is compared, otherwise occurrences of the text are counted.
 */
#include "klovi/voice/dictation/accessibility_insertion.h"

namespace klovi::voice::accessibility_insertion {

AccessibilityInsertionOutcome perform(const QString& text,
                                      const AccessibilityTextElement& element) {
  using Outcome = AccessibilityInsertionOutcome;
  // An unknown answer is treated like a refusal.
  if (element.isSelectedTextSettable() != std::optional<bool>(true)) return Outcome::notSettable;
  const std::optional<QString> before = element.readValue();
  if (!before) return Outcome::baselineUnreadable;
  const long long length = before->size();
  if (length > kMaxVerifiedLength) return Outcome::valueTooLarge;
  const std::optional<TextRange> range = element.selectedRange();
  // A range outside the value counts as no range, which keeps the replace() below within bounds.
  const bool usable =
      range && range->lower >= 0 && range->upper <= length && range->lower <= range->upper;
  const long long selected = usable ? range->upper - range->lower : 0;
  // Checked before the write: a value too long to verify afterwards is not
  // written at all.
  if (length - selected + text.size() > kMaxVerifiedLength) return Outcome::valueTooLarge;
  if (!element.writeSelectedText(text)) return Outcome::writeRefused;
  const std::optional<QString> after = element.readValue();
  if (!after || after->size() > kMaxVerifiedLength) return Outcome::unverified;
  if (usable) {
    QString expected = *before;
    // With "hello world", range 6 to 11 and text "there", the value must read "hello there".
    expected.replace(static_cast<qsizetype>(range->lower), static_cast<qsizetype>(selected), text);
    return expected == *after ? Outcome::accepted : Outcome::unchanged;
  }
  return occurrences(text, *after) > occurrences(text, *before) ? Outcome::accepted
                                                                : Outcome::unchanged;
}

long long occurrences(const QString& needle, const QString& haystack) {
  // An empty needle would never advance the search, so the loop would not end.
  if (needle.isEmpty()) return 0;
  long long count = 0;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = haystack.indexOf(needle, from);
    if (at < 0) return count;
    ++count;
    from = at + needle.size();
  }
}

}  // namespace klovi::voice::accessibility_insertion
