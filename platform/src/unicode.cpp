#include "klovi/platform/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "klovi/platform/icu_text.h"

namespace klovi::platform::unicode {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the scalar at `i` and moves `i` past it; an ill-formed sequence
// gives U+FFFD and moves past its maximal ill-formed subpart. U8_NEXT takes
// an int32_t length, so it only ever sees the next four bytes: texts past
// 2 GiB decode the same as short ones.
char32_t next(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
  if (bytes[0] < 0x80) {
    ++i;
    return bytes[0];
  }
  const auto span = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, 4));
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(bytes, at, span, c);
  i += static_cast<std::size_t>(at);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One character break iterator per thread: making one costs far more than
// the texts we walk, and an ICU iterator must not be shared between threads.
// Null when ICU cannot make one.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

// Calls `use` with the thread's character iterator set on `text`; false,
// without calling it, when ICU cannot segment.
template <typename Use>
bool withCharacterBreaks(std::string_view text, Use&& use) {
  icu::BreakIterator* breaks = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (breaks != nullptr && U_SUCCESS(status)) breaks->setText(utext, status);
  const bool ready = breaks != nullptr && U_SUCCESS(status);
  if (ready) {
    use(*breaks);
    // The iterator keeps a shallow clone of `utext` that points into
    // `text`; give it an empty text so nothing it holds outlives the
    // caller's bytes.
    breaks->setText(icu::UnicodeString());
  }
  utext_close(utext);
  return ready;
}

// Below U+0300 (ASCII, Latin-1 and the Latin extensions) no scalar extends
// or joins another, so each is a character of its own, except CR LF. Fills
// `ends` and returns true when `text` holds only such scalars.
bool simpleGraphemeEnds(std::string_view text, std::vector<std::size_t>& ends) {
  char32_t previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next(text, i);
    if (c >= 0x300) return false;
    if (previous == U'\r' && c == U'\n') {
      ends.back() = i;
    } else {
      ends.push_back(i);
    }
    previous = c;
  }
  return true;
}

// Every scalar as a character of its own: the answer when ICU has no break
// data, and still one that never cuts inside a sequence.
void scalarEnds(std::string_view text, std::vector<std::size_t>& ends) {
  for (std::size_t i = 0; i < text.size();) {
    next(text, i);
    ends.push_back(i);
  }
}

}  // namespace

bool isValidUtf8(std::string_view bytes) { return !firstInvalidUtf8(bytes); }

std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Most texts are nearly all ASCII: whole words of it are passed over.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, data + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const auto span = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - i, 4));
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(data + i, at, span, c);
    if (c < 0) return i;
    i += static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

namespace {

// The bytes a sequence led by `lead` takes; 1 for a byte that leads none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Where the sequence that `bytes` ends in the middle of begins (a lead and
// only continuation bytes after it, fewer than it needs); bytes.size()
// when none is cut off.
std::size_t cutSequenceStart(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    return sequenceLength(c) > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

}  // namespace

void Utf8Checker::add(std::string_view piece) {
  const std::uint64_t start = added_;
  added_ += piece.size();
  if (first_ || piece.empty()) return;
  std::size_t at = 0;
  if (!carry_.empty()) {
    // Completed by the first bytes of this piece, or found cut short by
    // them: judged alone, as it is at most four bytes.
    const std::size_t need = sequenceLength(static_cast<unsigned char>(carry_[0])) - carry_.size();
    at = std::min(need, piece.size());
    carry_.append(piece.substr(0, at));
    if (at < need && cutSequenceStart(carry_) == 0) return;
    if (const auto bad = firstInvalidUtf8(carry_)) {
      first_ = start - (carry_.size() - at) + *bad;
      return;
    }
    carry_.clear();
  }
  const std::string_view rest = piece.substr(at);
  const std::size_t cut = cutSequenceStart(rest);
  if (const auto bad = firstInvalidUtf8(rest.substr(0, cut))) {
    first_ = start + at + *bad;
    return;
  }
  carry_.assign(rest.substr(cut));
}

std::optional<std::uint64_t> Utf8Checker::finish() const {
  if (first_) return first_;
  if (!carry_.empty()) return added_ - carry_.size();
  return std::nullopt;
}

std::string repairedUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, next(bytes, i));
  return out;
}

void appendUtf8(std::string& out, char32_t scalar) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
  if (error) {
    // A surrogate or out-of-range value has no UTF-8 form; it stands as the
    // replacement character, as an ill-formed input sequence does.
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next(text, i));
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next(text, i);
  return count;
}

std::string_view firstScalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) next(text, i);
  return text.substr(0, i);
}

std::vector<std::size_t> graphemeEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  if (text.empty() || simpleGraphemeEnds(text, ends)) return ends;
  ends.clear();
  const bool walked = withCharacterBreaks(text, [&](icu::BreakIterator& breaks) {
    breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; end = breaks.next()) {
      ends.push_back(static_cast<std::size_t>(end));
    }
  });
  if (!walked) scalarEnds(text, ends);
  return ends;
}

bool isGraphemeBoundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  const auto before = static_cast<unsigned char>(text[offset - 1]);
  const auto at = static_cast<unsigned char>(text[offset]);
  // Between two ASCII bytes only CR LF holds together.
  if (before < 0x80 && at < 0x80) return !(before == '\r' && at == '\n');
  bool boundary = false;
  const bool asked = offset <= static_cast<std::size_t>(INT32_MAX) &&
                     withCharacterBreaks(text, [&](icu::BreakIterator& breaks) {
                       boundary = breaks.isBoundary(static_cast<int32_t>(offset));
                     });
  if (asked) return boundary;
  const auto ends = graphemeEnds(text);
  return std::binary_search(ends.begin(), ends.end(), offset);
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t end : graphemeEnds(text)) {
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemeEnds(text).size(); }

std::string firstGraphemes(std::string_view text, std::size_t count) {
  if (count == 0) return {};
  const std::vector<std::size_t> ends = graphemeEnds(text);
  if (ends.size() <= count) return repairedUtf8(text);
  return repairedUtf8(text.substr(0, ends[count - 1]));
}

bool isWhiteSpace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool isControlOrFormat(char32_t scalar) {
  const int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isLetterMarkOrDigit(char32_t scalar) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    if (!isWhiteSpace(next(text, i))) break;
    begin = i;
  }
  return trimTrailingWhiteSpace(text.substr(begin));
}

std::string_view trimAsciiWhiteSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view trimTrailingWhiteSpace(std::string_view text) {
  // A forward walk: a backward one would have to find where an ill-formed
  // sequence starts, and decoding resynchronises at every lead byte anyway.
  std::size_t keep = 0;  // end of the last scalar that is not white space
  for (std::size_t i = 0; i < text.size();) {
    if (!isWhiteSpace(next(text, i))) keep = i;
  }
  return text.substr(0, keep);
}

std::vector<std::string_view> splitAtWhiteSpace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!isWhiteSpace(next(text, i))) continue;
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = i;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string nfc(std::string_view text) {
  // ASCII is its own normal form.
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString composed = normalizer->normalize(fromUtf8(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(composed);
}

std::string lowercase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString value = fromUtf8(text);
  value.toLower(icu::Locale::getRoot());
  return toUtf8(value);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  // Reading every bad byte as U+FFFD would make different broken texts
  // look alike.
  if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
  return nfc(a) == nfc(b);
}

std::string caselessKey(std::string_view text) {
  if (isAscii(text)) return lowercase(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return lowercase(text);
  icu::UnicodeString value = nfd->normalize(fromUtf8(text), status);
  value.foldCase(U_FOLD_CASE_DEFAULT);
  // Folding can undo a decomposition (U+0345 folds to U+03B9) or yield a
  // scalar that decomposes, so the key is decomposed again.
  value = nfd->normalize(value, status);
  if (U_FAILURE(status)) return lowercase(text);
  return toUtf8(value);
}

CaselessText::CaselessText(std::string_view text) {
  key_.reserve(text.size());
  const std::vector<std::size_t> ends = graphemeEnds(text);
  keyStarts_.reserve(ends.size() + 1);
  starts_.reserve(ends.size() + 1);
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    keyStarts_.push_back(key_.size());
    starts_.push_back(start);
    const auto character = text.substr(start, end - start);
    // Canonical reordering and folding never cross a character boundary,
    // so keying each character alone gives the key of the whole text with
    // its boundaries known.
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
      const char c = character[0];
      key_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      key_ += caselessKey(character);
    }
    start = end;
  }
  keyStarts_.push_back(key_.size());
  starts_.push_back(text.size());
}

std::optional<ByteRange> CaselessText::find(std::string_view term) const {
  const std::string needle = caselessKey(term);
  if (needle.empty()) return std::nullopt;
  const auto boundary = [&](std::size_t offset) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(keyStarts_.begin(), keyStarts_.end(), offset);
    if (it == keyStarts_.end() || *it != offset) return std::nullopt;
    return starts_[static_cast<std::size_t>(it - keyStarts_.begin())];
  };
  for (auto at = key_.find(needle); at != std::string::npos; at = key_.find(needle, at + 1)) {
    const auto first = boundary(at);
    if (!first) continue;
    if (const auto second = boundary(at + needle.size())) return ByteRange{*first, *second};
  }
  return std::nullopt;
}

std::optional<ByteRange> findIgnoringCase(std::string_view text, std::string_view term) {
  if (term.empty()) return std::nullopt;
  return CaselessText(text).find(term);
}

bool containsIgnoringCase(std::string_view text, std::string_view term) {
  return findIgnoringCase(text, term).has_value();
}

}  // namespace klovi::platform::unicode
