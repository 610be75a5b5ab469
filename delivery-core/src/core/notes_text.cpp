/*
 * Reads UTF-8 text one scalar at a time in either direction through ICU, classifies scalars by
 * their Unicode properties, and builds trimming on the two. The reading functions hand back the
 * next offset, which is how callers walk a text. Escaping and replacing work on bytes and return
 * new strings.
 */
#include "core/notes_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace klovi::delivery::notes {

char32_t scalarAt(std::string_view text, size_t at, size_t* next) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(at);
  UChar32 c = 0;
  // U8_NEXT moves past an ill-formed sequence and sets a negative value, so a walk still advances
  // over bad bytes.
  U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
  *next = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t scalarBefore(std::string_view text, size_t at, size_t* start) {
  if (at == 0) {
    *start = 0;
    return 0;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  *start = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

size_t scalarsIn(std::string_view text) {
  size_t count = 0;
  // scalarAt moves `at` itself; an ill-formed sequence counts as one.
  for (size_t at = 0; at < text.size(); ++count) scalarAt(text, at, &at);
  return count;
}

bool isHorizontalSpace(char32_t c) {
  // The tab is a control character and not in the Zs category, so it is named separately; the
  // no-break space is in it.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isPunctuationOrSymbol(char32_t c) {
  // scalarBefore returns 0 at the start of a text, so that edge counts as punctuation.
  if (c == 0) return true;
  const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

namespace {

template <typename Pred>
std::string_view trimWith(std::string_view text, Pred pred) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = 0;
    if (!pred(scalarAt(text, begin, &next))) break;
    begin = next;
  }
  size_t end = text.size();
  // Stops at `begin`, so text made up entirely of matching scalars gives an empty view.
  while (end > begin) {
    size_t start = 0;
    if (!pred(scalarBefore(text, end, &start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trimHorizontal(std::string_view text) { return trimWith(text, isHorizontalSpace); }

std::string_view trimWhite(std::string_view text) { return trimWith(text, isWhiteSpace); }

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `from` must not be empty, or the search would not advance.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace klovi::delivery::notes
