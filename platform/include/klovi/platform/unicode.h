// Unicode primitives over UTF-8 text: validity and repair, scalar and
// user-perceived character (extended grapheme cluster) walks, the White_Space
// and control/format classes, canonical composition, lower-casing and
// canonical equivalence.
//
// Every function takes any bytes. Unless a comment says otherwise, each
// ill-formed UTF-8 sequence (a maximal ill-formed subpart, as ICU reads it)
// reads as one U+FFFD. Results that are views point into the argument and
// live as long as it does.
//
// Thread-safe: every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::platform::unicode {

// Whether `bytes` is well-formed UTF-8: no truncated sequence, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The offset of the first byte of the first ill-formed sequence of
// `bytes` (a sequence cut off by the end counts); none when `bytes` is
// valid UTF-8.
std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes);

// `bytes` unchanged when it is valid UTF-8; otherwise a copy with each
// ill-formed sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

// firstInvalidUtf8() of bytes that come a piece at a time, as of one text:
// a sequence cut by the end of a piece is judged with the bytes that follow
// it. Holds at most three bytes of its own. Not for use from two threads at
// once.
class Utf8Checker {
 public:
  void add(std::string_view piece);
  // The offset, counted from the first byte added, of the first ill-formed
  // sequence of everything added, a sequence cut off by the last piece's
  // end included; none when all of it is valid UTF-8.
  std::optional<std::uint64_t> finish() const;

 private:
  std::uint64_t added_ = 0;
  std::string carry_;  // a sequence the last piece cut off, at its end
  std::optional<std::uint64_t> first_;
};

// Appends the UTF-8 form of `scalar` to `out`. A value that is no Unicode
// scalar (a surrogate, or above U+10FFFF) appends U+FFFD.
void appendUtf8(std::string& out, char32_t scalar);

// The scalars of `text`, in order.
std::u32string scalars(std::string_view text);

// `text` as UTF-8, through appendUtf8() for each element.
std::string utf8(std::u32string_view text);

// The number of scalars of `text`.
std::size_t scalarCount(std::string_view text);

// The bytes of the first `count` scalars of `text` (all of it when it has
// fewer). Ill-formed bytes are kept as they are.
std::string_view firstScalars(std::string_view text, std::size_t count);

// Byte offsets at which the user-perceived characters of `text` end, in
// order; the last one is text.size(). Empty for "". An ill-formed sequence
// is a character of its own and is never split.
std::vector<std::size_t> graphemeEnds(std::string_view text);

// Whether `offset` is 0, text.size() or one of graphemeEnds(text),
// examining only the text around it.
bool isGraphemeBoundary(std::string_view text, std::size_t offset);

// The user-perceived characters of `text`, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);

// The number of user-perceived characters of `text`.
std::size_t graphemeCount(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it
// has fewer), repaired as by repairedUtf8().
std::string firstGraphemes(std::string_view text, std::size_t count);

// The Unicode White_Space property (which includes the line breaks, U+0085,
// U+2028 and U+2029).
bool isWhiteSpace(char32_t scalar);

// General category Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar);

// A letter, a mark or a digit (general categories L*, M*, Nd) of any script.
bool isLetterMarkOrDigit(char32_t scalar);

// `text` without White_Space scalars at both ends. Ill-formed bytes are not
// white space and are kept.
std::string_view trimWhiteSpace(std::string_view text);

// `text` without White_Space scalars at its end.
std::string_view trimTrailingWhiteSpace(std::string_view text);

// `text` without ASCII white space (blank, tab, line feed, vertical tab,
// form feed, carriage return) at both ends: the rule of the small
// `key=value` state files, which other programs write byte for byte.
std::string_view trimAsciiWhiteSpace(std::string_view text);

// The pieces of `text` between White_Space scalars, as views into it; no
// piece is empty. Ill-formed bytes are not white space.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text);

// Canonical composition (NFC). Should ICU's normalisation data be missing,
// `text` comes back unchanged.
std::string nfc(std::string_view text);

// Unicode full lower-case mapping in the root locale (no language rules).
std::string lowercase(std::string_view text);

// Whether `a` and `b` are canonically equivalent (equal NFC forms). A text
// that is not valid UTF-8 equals only the very same bytes, so two different
// broken texts never match through their common U+FFFD reading.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Case-insensitive search that takes no locale. Two texts match when their
// caseless keys are equal; the key is the canonical decomposition of the
// full case folding (Unicode's default mappings, so "STRASSE" finds
// "stra\u00DFe" and "I" finds "i" but not dotless "\u0131") of the
// canonical decomposition. A match begins and ends on user-perceived
// character boundaries of the searched text, so "e" is not found in
// "e\u0301" nor one person in a family emoji.

// Byte offsets [first, second) into a searched text.
using ByteRange = std::pair<std::size_t, std::size_t>;

// The caseless key of `text`, as UTF-8. ASCII comes back with A-Z lowered.
std::string caselessKey(std::string_view text);

// A text prepared once for several case-insensitive searches. Keeps no view
// of the text it was made from.
class CaselessText {
 public:
  explicit CaselessText(std::string_view text);

  // The first occurrence of `term`, in bytes of the original text; none for
  // an empty term or a term that does not occur.
  std::optional<ByteRange> find(std::string_view term) const;

 private:
  std::string key_;                     // caseless keys of the characters, in order
  std::vector<std::size_t> keyStarts_;  // where each character's key starts, then key_.size()
  std::vector<std::size_t> starts_;     // where each character starts, then the text's size
};

// The first occurrence of `term` in `text`, as CaselessText::find().
std::optional<ByteRange> findIgnoringCase(std::string_view text, std::string_view term);

// Whether `term` occurs in `text`; false for an empty term.
bool containsIgnoringCase(std::string_view text, std::string_view term);

}  // namespace klovi::platform::unicode
