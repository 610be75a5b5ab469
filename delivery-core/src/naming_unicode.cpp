/*
 * Decodes, checks, repairs and cuts UTF-8 text for note naming, with ICU supplying the Unicode
 * data. The byte-level functions step through the text with U8_NEXT, which gives a negative value
 * for an ill-formed sequence and still moves past it, so their loops end on malformed input too.
 * Normalizing and lowercasing instead convert to icu::UnicodeString and back. Repair joins three
 * helpers: validPrefix finds the part to keep as it is, scalars decodes the rest and appendUtf8
 * writes it out again. Nothing is kept between calls.
 */
#include "naming_unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace klovi::delivery::unicode {
namespace {

// Byte length of the well-formed UTF-8 prefix of `bytes`.
size_t validPrefix(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < length) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t at = 0;
    // U8_NEXT indexes with int32_t while i counts in 64 bits, so it gets a window starting at i.
    // Four bytes hold the longest UTF-8 sequence, and the window shrinks near the end so that
    // nothing past the input is read.
    const auto span = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
    UChar32 c;
    U8_NEXT(data + i, at, span, c);
    // A sequence cut off by the end of the input is ill-formed as well: the bytes 61 62 C3 give a
    // prefix of 2.
    if (c < 0) break;
    i += at;
  }
  return static_cast<size_t>(i);
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  // A scalar takes at least one byte, so the byte count is an upper bound and the vector does not
  // grow in the loop.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) { return validPrefix(bytes) == bytes.size(); }

std::string toValidUtf8(std::string bytes) {
  const size_t valid = validPrefix(bytes);
  if (valid == bytes.size()) return bytes;
  // Only the tail is decoded. For the bytes 61 FF 62, valid is 1: "a" is copied, then U+FFFD and
  // "b" are appended.
  std::string out(bytes, 0, valid);
  for (char32_t scalar : scalars(std::string_view(bytes).substr(valid))) {
    appendUtf8(out, scalar);
  }
  return out;
}

void appendUtf8(std::string& out, char32_t scalar) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
  if (error) {
    // A surrogate or out-of-range value cannot be encoded; it stands as the
    // replacement character, as an invalid input sequence does.
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

bool isSpaceLike(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) ||
         scalar == U'\u2028' || scalar == U'\u2029';
}

bool isControlOrFormat(char32_t scalar) {
  const int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  // When ICU fails, the text comes back as it was, so callers must not take the result as proof of
  // composed form.
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString composed = normalizer->normalize(toUnicode(text), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string lowercase(std::string_view text) {
  icu::UnicodeString value = toUnicode(text);
  // The root locale keeps the result independent of the machine's language: "I" becomes "i" under
  // a Turkish setting too.
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

std::vector<size_t> graphemeEnds(std::string_view text) {
  std::vector<size_t> ends;
  if (text.empty()) return ends;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = nullptr;
  if (U_SUCCESS(status)) {
    // Over a UTF-8 UText the iterator reports byte offsets, which callers use directly for
    // cutting. "e", U+0301 (two bytes) and "x" give the ends 3 and 4.
    utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  }
  if (U_SUCCESS(status) && breaks) breaks->setText(utext, status);
  if (U_FAILURE(status) || !breaks) {
    // Without the break data every scalar counts as one character: still
    // never cuts inside a UTF-8 sequence.
    if (utext != nullptr) utext_close(utext);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      ends.push_back(static_cast<size_t>(i));
    }
    return ends;
  }
  breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
    ends.push_back(static_cast<size_t>(end));
  }
  breaks.reset();  // it refers to utext
  utext_close(utext);
  return ends;
}

std::string firstGraphemes(std::string_view text, size_t count) {
  if (count == 0) return {};
  std::vector<size_t> ends = graphemeEnds(text);
  if (ends.size() <= count) return std::string(text);
  // The cluster numbered count ends at ends[count - 1]. With ends 1, 3, 4 and a count of 2, the
  // first 3 bytes are kept.
  return std::string(text.substr(0, ends[count - 1]));
}

std::string trimTrailingWhiteSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t keep = 0;  // byte end of the last scalar that is not white space
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence counts as text and is kept. White space between words survives
    // because the next visible scalar moves keep past it.
    if (c < 0 || !isSpaceLike(static_cast<char32_t>(c))) keep = i;
  }
  return std::string(text.substr(0, static_cast<size_t>(keep)));
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // The result points into the caller's bytes and must not outlive them. Text made only of spaces
  // and tabs gives an empty view.
  return text.substr(begin, end - begin);
}

}  // namespace klovi::delivery::unicode
