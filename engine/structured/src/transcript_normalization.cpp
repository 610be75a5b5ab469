/*
 * Folds text to lower-case letters and numbers parted by single spaces, and records for each
 * output character the raw range it came from, so that a match in the folded text can be traced
 * back. characters() splits the text, normalize() feeds each piece to a Builder as kept or as
 * separator, and words() regroups the result for containsWordRun(). forEachOccurrence() compares
 * exact bytes, so differences of case or form vanish only if both its inputs were normalized
 * first. isClockStamp() stands apart and works on plain bytes.
 */
#include "transcript_normalization.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/icu_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::structured {

std::string NormalizedText::text() const {
  std::string out;
  for (const std::string& c : characters) out += c;
  return out;
}

namespace TranscriptNormalization {
namespace unicode = platform::unicode;

namespace {

bool isLetterOrNumber(std::string_view character) {
  // Only the first scalar is looked at, so a letter followed by combining marks still counts as a
  // letter.
  const std::u32string scalars = unicode::scalars(character);
  if (scalars.empty()) return false;
  const auto first = static_cast<UChar32>(scalars.front());
  return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// NFKC and then the full lower-case mapping of one raw character. Should
// ICU's NFKC data be missing, the character is only lower-cased.
std::string foldCharacter(std::string_view character) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string folded(character);
  if (U_SUCCESS(status) && nfkc != nullptr) {
    const icu::UnicodeString normalized = nfkc->normalize(unicode::fromUtf8(character), status);
    if (U_SUCCESS(status)) folded = unicode::toUtf8(normalized);
  }
  return unicode::lowercase(folded);
}

// Builds the output while keeping the pending run of separators.
class Builder {
 public:
  void separator(std::int64_t index) {
    // The first separator of a run fixes its start, while each one moves its end, so the range
    // covers the whole run.
    if (!pending_) {
      pending_ = true;
      runStart_ = index;
    }
    runEnd_ = index + 1;
  }

  void produce(std::string character, std::int64_t index) {
    // For "a, b" the comma and the space wait as the raw range 1 to 3; the "b" at 3 first writes
    // one space with that range, then itself. A run before the first kept character is dropped
    // here, and one at the end is not written because no kept character follows it.
    if (pending_ && !out_.characters.empty()) append(" ", runStart_, runEnd_);
    append(std::move(character), index, index + 1);
    pending_ = false;
  }

  NormalizedText take() { return std::move(out_); }

 private:
  // The three lists grow together, so one index is valid in all of them.
  void append(std::string character, std::int64_t start, std::int64_t end) {
    out_.characters.push_back(std::move(character));
    out_.rawStart.push_back(start);
    out_.rawEnd.push_back(end);
  }

  NormalizedText out_;
  bool pending_ = false;
  std::int64_t runStart_ = 0;
  std::int64_t runEnd_ = 0;
};

// The words composed once, so that each comparison is one of bytes. A word
// that is not valid UTF-8 keeps its bytes: two different broken words must
// not meet in their common U+FFFD reading.
std::vector<std::string> composedWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& word : words) {
    out.push_back(unicode::isValidUtf8(word) ? unicode::nfc(word) : word);
  }
  return out;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  const std::vector<std::size_t> ends = unicode::graphemeEnds(text);
  out.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    // Each piece starts where the one before it ended, so no byte between two ends is lost.
    out.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

NormalizedText normalize(const std::vector<std::string>& raw) {
  Builder builder;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& character = raw[i];
    const auto index = static_cast<std::int64_t>(i);
    // Short way for a single ASCII byte. A carriage return with its line feed is two bytes, so it
    // takes the longer way below and ends up as a separator there.
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
      const char c = character[0];
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
        builder.produce(std::string(1, c), index);
      } else if (c >= 'A' && c <= 'Z') {
        builder.produce(std::string(1, static_cast<char>(c - 'A' + 'a')), index);
      } else {
        builder.separator(index);
      }
      continue;
    }
    const std::string folded = foldCharacter(character);
    // One raw character can fold to several: the "fi" ligature gives "f" and "i", both with the
    // same raw index. Raw ranges in the result can therefore repeat.
    for (std::string_view piece : unicode::graphemes(folded)) {
      if (isLetterOrNumber(piece)) {
        // Lower-casing can leave a sequence that is not composed; composing
        // it lets canonically equivalent characters compare by their bytes.
        builder.produce(unicode::nfc(piece), index);
      } else {
        builder.separator(index);
      }
    }
  }
  return builder.take();
}

NormalizedText normalize(std::string_view text) { return normalize(characters(text)); }

void forEachOccurrence(const std::vector<std::string>& pattern,
                       const std::vector<std::string>& text,
                       const std::function<bool(std::int64_t)>& visitor) {
  const std::size_t m = pattern.size();
  if (m == 0 || text.size() < m) return;
  // failure[k]: length of the longest proper prefix of pattern[0..k] that is
  // also its suffix.
  std::vector<std::size_t> failure(m, 0);
  // For the pattern "aab" the table becomes 0, 1, 0: after "aa" one character is still matched
  // when the next one differs.
  for (std::size_t k = 1, length = 0; k < m; ++k) {
    while (length > 0 && pattern[k] != pattern[length]) length = failure[length - 1];
    if (pattern[k] == pattern[length]) ++length;
    failure[k] = length;
  }
  std::size_t matched = 0;
  for (std::size_t j = 0; j < text.size(); ++j) {
    while (matched > 0 && text[j] != pattern[matched]) matched = failure[matched - 1];
    if (text[j] == pattern[matched]) ++matched;
    if (matched == m) {
      if (visitor(static_cast<std::int64_t>(j + 1 - m))) return;
      // Going back to the longest border, not to zero, finds overlapping matches: "aa" in "aaa" is
      // reported at 0 and at 1. It also keeps the next read of the pattern inside its bounds.
      matched = failure[m - 1];
    }
  }
}

bool isClockStamp(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  for (std::string_view part : parts) {
    // A leading, trailing or doubled colon leaves an empty part, as in "12:".
    if (part.empty()) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  if (parts.front().size() < 2) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].size() != 2) return false;
    // The parts are known to hold only ASCII digits here, so the sum lies between 0 and 99; "59"
    // passes and "60" does not.
    if ((parts[i][0] - '0') * 10 + (parts[i][1] - '0') >= 60) return false;
  }
  return true;
}

std::vector<std::string> words(const std::vector<std::string>& normalized) {
  std::vector<std::string> out;
  std::string current;
  for (const std::string& c : normalized) {
    if (c == " ") {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool containsWordRun(const std::vector<std::string>& needle,
                     const std::vector<std::string>& haystack) {
  if (needle.empty() || haystack.size() < needle.size()) return false;
  const std::vector<std::string> composedNeedle = composedWords(needle);
  const std::vector<std::string> composedHaystack = composedWords(haystack);
  // Whole words are compared, so "ann" is not found in "anna". The size test above guarantees at
  // least one round.
  for (std::size_t first = 0; first + needle.size() <= haystack.size(); ++first) {
    bool equal = true;
    for (std::size_t k = 0; k < needle.size() && equal; ++k) {
      equal = composedHaystack[first + k] == composedNeedle[k];
    }
    if (equal) return true;
  }
  return false;
}

}  // namespace TranscriptNormalization
}  // namespace klovi::structured
