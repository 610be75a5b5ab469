#include "klovi/engine/internal/engine_text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace klovi::engine::text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Decodes the code point at `i` and advances `i`; ill-formed input yields
// U+FFFD and moves past the maximal ill-formed subpart, as ICU does.
UChar32 next(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t length = static_cast<int32_t>(s.size() > INT32_MAX ? INT32_MAX : s.size());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, at, length, c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? kReplacement : c;
}

bool isSpace(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(c);
}

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  // The candidate must decode to exactly the bytes up to `end`.
  std::size_t probe = start;
  next(s, probe);
  return probe == end ? start : end - 1;
}

// One character break iterator per thread: creating one costs far more
// than using it. Null when ICU cannot make one.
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

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    if (bytes.size() - i > INT32_MAX) return false;
    int32_t at = 0;
    int32_t length = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - i, 4));
    UChar32 c;
    U8_NEXT(p + i, at, length, c);
    if (c < 0) return false;
    i += static_cast<std::size_t>(at);
  }
  return true;
}

std::string repairedUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    UChar32 c = next(bytes, i);
    char buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), n, c);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!isSpace(next(s, i))) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = previousStart(s, end);
    std::size_t i = start;
    if (!isSpace(next(s, i))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t wordCount(std::string_view s) {
  std::size_t words = 0;
  bool inWord = false;
  std::size_t i = 0;
  while (i < s.size()) {
    bool space = isSpace(next(s, i));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::size_t graphemeCount(std::string_view s) {
  // Below U+0300 (ASCII, Latin-1 and the Latin extensions) no code point
  // extends or joins another, so every one is a cluster of its own, except
  // a CR LF pair. Only text with other code points needs the full rules.
  std::size_t count = 0;
  bool simple = true;
  UChar32 previous = 0;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next(s, i);
    if (c >= 0x300) {
      simple = false;
      break;
    }
    if (!(previous == '\r' && c == '\n')) ++count;
    previous = c;
  }
  if (simple) return count;
  icu::BreakIterator* it = characterBreaks();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (!it) return scalarCount(s);
  it->setText(u);
  std::size_t clusters = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++clusters;
  return clusters;
}

std::string firstGraphemes(std::string_view s, std::size_t n) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::BreakIterator* it = characterBreaks();
  int32_t end = u.length();
  if (it) {
    it->setText(u);
    int32_t boundary = it->first();
    for (std::size_t taken = 0; taken < n && boundary != icu::BreakIterator::DONE; ++taken) {
      boundary = it->next();
    }
    if (boundary != icu::BreakIterator::DONE) end = boundary;
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string lettersLowercased(std::string_view s, bool keepNumbersAndHyphen) {
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  lower.toLower(icu::Locale::getRoot());

  auto keep = [&](UChar32 c) {
    int8_t type = u_charType(c);
    uint32_t mask = U_MASK(type);
    if (mask & U_GC_L_MASK) return true;
    if (!keepNumbersAndHyphen) return false;
    return (mask & U_GC_N_MASK) != 0 || c == '-';
  };

  icu::UnicodeString kept;
  icu::BreakIterator* it = characterBreaks();
  if (!it) {
    for (int32_t i = 0; i < lower.length();) {
      UChar32 c = lower.char32At(i);
      if (keep(c)) kept.append(c);
      i += U16_LENGTH(c);
    }
  } else {
    it->setText(lower);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      if (keep(lower.char32At(start))) kept.append(lower, start, end - start);
    }
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::size_t scalarCount(std::string_view s) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    next(s, i);
    ++count;
  }
  return count;
}

std::string_view firstScalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < n && i < s.size(); ++taken) next(s, i);
  return s.substr(0, i);
}

}  // namespace klovi::engine::text
