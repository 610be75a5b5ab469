#include "import_scan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace klovi::engine::import_scan {
namespace {

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// [\w'.-]: the letters of a speaker's name.
bool isNameScalar(char32_t c) { return isWord(c) || c == '\'' || c == '.' || c == '-'; }

// The end of the run of scalars in `set` that starts at `at`.
template <typename Set>
std::size_t skipWhile(std::string_view text, std::size_t at, Set&& set) {
  while (at < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (!set(static_cast<char32_t>(byte))) break;
      ++at;
      continue;
    }
    const Scalar s = scalarAt(text, at);
    if (!set(s.value)) break;
    at += s.size;
  }
  return at;
}

template <typename Set>
std::size_t backWhile(std::string_view text, std::size_t at, Set&& set) {
  while (at > 0) {
    const std::size_t start = previousStart(text, at);
    if (!set(scalarAt(text, start).value)) break;
    at = start;
  }
  return at;
}

}  // namespace

Scalar scalarAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  int32_t i = static_cast<int32_t>(at);
  const auto length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  if (c < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - at};
}

std::size_t previousStart(std::string_view text, std::size_t at) {
  // Up to three continuation bytes before a lead byte make one scalar when
  // they decode as one; anything else is a lone byte.
  std::size_t start = at - 1;
  const std::size_t floor = at >= 4 ? at - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start != at - 1) {
    const Scalar s = scalarAt(text, start);
    if (start + s.size == at && s.value != 0xFFFD) return start;
    return at - 1;
  }
  return start;
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWord(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (c == 0x200C || c == 0x200D) return true;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

bool isLineTerminator(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool hasOtherLineTerminators(std::string_view text) {
  const char* data = text.data();
  const std::size_t n = text.size();
  for (char control : {'\x0B', '\x0C', '\r'}) {
    if (std::char_traits<char>::find(data, n, control) != nullptr) return true;
  }
  // NEL is C2 85; LS and PS are E2 80 A8 and E2 80 A9.
  for (const char* p = std::char_traits<char>::find(data, n, '\xC2'); p != nullptr;
       p = std::char_traits<char>::find(p + 1, static_cast<std::size_t>(data + n - p - 1),
                                        '\xC2')) {
    if (p + 1 < data + n && p[1] == '\x85') return true;
  }
  for (const char* p = std::char_traits<char>::find(data, n, '\xE2'); p != nullptr;
       p = std::char_traits<char>::find(p + 1, static_cast<std::size_t>(data + n - p - 1),
                                        '\xE2')) {
    if (p + 2 < data + n && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) return true;
  }
  return false;
}

bool atLineStart(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  if (text[at - 1] == '\n') return true;
  if (at < text.size() && text[at] == '\n' && text[at - 1] == '\r') return false;
  return isLineTerminator(scalarAt(text, previousStart(text, at)).value);
}

bool atTextEnd(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at == n) return true;
  if (text.substr(at) == "\r\n") return true;
  const Scalar s = scalarAt(text, at);
  return at + s.size == n && isLineTerminator(s.value);
}

bool atLineEnd(std::string_view text, std::size_t at) {
  if (at == text.size()) return true;
  if (text[at] == '\n' && at > 0 && text[at - 1] == '\r') return false;
  return isLineTerminator(scalarAt(text, at).value);
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  return skipWhile(text, at, isSpace);
}

std::size_t skipDigits(std::string_view text, std::size_t at) {
  return skipWhile(text, at, isDigit);
}

std::size_t spacesBefore(std::string_view text, std::size_t at) {
  return backWhile(text, at, isSpace);
}

std::size_t digitsBefore(std::string_view text, std::size_t at) {
  return backWhile(text, at, isDigit);
}

bool digits(std::string_view text, std::size_t at, int count, std::size_t& end) {
  for (int i = 0; i < count; ++i) {
    if (at >= text.size()) return false;
    const Scalar s = scalarAt(text, at);
    if (!isDigit(s.value)) return false;
    at += s.size;
  }
  end = at;
  return true;
}

bool literalAt(std::string_view text, std::size_t at, std::string_view literal) {
  if (at > text.size() || text.size() - at < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (text[at + i] != literal[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = skipSpaces(text, 0);
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    if (!isSpace(scalarAt(text, start).value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Whether `text` is plain ASCII above the control range with no two spaces
// in a row: then no white space run needs collapsing. Eight bytes at a
// time: a byte below 0x0E or at 0x80 and above marks the word.
bool collapsedAlready(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (((word - 14 * kOnes) | word) & kHighs) return false;
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x0E || byte >= 0x80) return false;
  }
  return text.find("  ") == std::string_view::npos;
}

}  // namespace

std::string collapsedSpaces(std::string_view text) {
  if (collapsedAlready(text)) return std::string(text);
  // The bytes that may start a White_Space scalar: ASCII white space and
  // the lead bytes of the others (C2 85 and C2 A0, E1 9A 80, E2 80 8x/A8/A9/
  // AF, E2 81 9F, E3 80 80).
  static constexpr auto kMaybeSpace = [] {
    std::array<bool, 256> table{};
    for (unsigned char b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xC2, 0xE1, 0xE2, 0xE3}) {
      table[b] = true;
    }
    return table;
  }();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < n;) {
    while (i < n && !kMaybeSpace[bytes[i]]) ++i;
    if (i == n) break;
    // A lone space between two words, the common case, stays as it is.
    if (bytes[i] == ' ' && (i + 1 == n || !kMaybeSpace[bytes[i + 1]])) {
      ++i;
      continue;
    }
    const std::size_t run = skipSpaces(text, i);
    if (run == i) {
      i += scalarAt(text, i).size;
      continue;
    }
    if (run != i + 1 || bytes[i] != ' ') {
      out.append(text.data() + copied, i - copied);
      out.push_back(' ');
      copied = run;
    }
    i = run;
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

std::string withoutTags(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = text.find('<');
  while (i != std::string_view::npos) {
    // "<[^>]+>": at least one scalar that is not ">" before the first ">".
    if (i + 1 < text.size() && text[i + 1] != '>') {
      const std::size_t close = text.find('>', i + 2);
      if (close == std::string_view::npos) break;
      out.append(text.substr(copied, i - copied));
      copied = close + 1;
      i = text.find('<', copied);
      continue;
    }
    i = text.find('<', i + 1);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::optional<Voice> voiceTag(std::string_view body) {
  for (std::size_t at = body.find("<v"); at != std::string_view::npos;
       at = body.find("<v", at + 1)) {
    const std::size_t spaces = at + 2;
    const std::size_t name = skipSpaces(body, spaces);
    if (name == spaces) continue;
    // "[^>]+" needs one scalar: a space given back when ">" comes at once.
    std::size_t from = name;
    if (name < body.size() && body[name] == '>') {
      if (previousStart(body, name) == spaces) continue;
      from = previousStart(body, name);
    }
    const std::size_t close = body.find('>', from == name ? name + 1 : name);
    if (from >= body.size() || close == std::string_view::npos) continue;
    return Voice{trim(body.substr(from, close - from)), trim(body.substr(close + 1))};
  }
  return std::nullopt;
}

std::optional<Voice> namePrefix(std::string_view body) {
  if (body.empty() || !isUpperAscii(body[0])) return std::nullopt;
  std::size_t at = 1;
  for (int count = 0; count <= 40 && at < body.size(); ++count) {
    if (body[at] == ':') {
      const std::size_t rest = skipSpaces(body, at + 1);
      return Voice{trim(body.substr(0, at)), trim(body.substr(rest))};
    }
    if (body[at] == '\n' || count == 40) break;
    at += scalarAt(body, at).size;
  }
  return std::nullopt;
}

std::string_view withoutClosingVoice(std::string_view text) {
  if (text.ends_with("</v>")) return text.substr(0, text.size() - 4);
  return text;
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = text.find('\n');
  while (at != std::string_view::npos) {
    // "\n\s*\n": the space run after the LF, given back to its last LF.
    const std::size_t run = skipSpaces(text, at + 1);
    const std::size_t last = text.rfind('\n', run == 0 ? 0 : run - 1);
    if (last != std::string_view::npos && last > at) {
      pieces.push_back(text.substr(start, at - start));
      start = last + 1;
      at = text.find('\n', start);
      continue;
    }
    at = text.find('\n', at + 1);
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

namespace {

// "[A-Z][\w'.-]*" at `at`: its end, or none.
std::optional<std::size_t> nameWord(std::string_view text, std::size_t at) {
  if (at >= text.size() || !isUpperAscii(text[at])) return std::nullopt;
  return skipWhile(text, at + 1, isNameScalar);
}

// "\d{1,2}:\d{2}(?::\d{2})?" at `at`: its end, or none.
std::optional<std::size_t> clockStamp(std::string_view text, std::size_t at) {
  std::size_t end = 0;
  std::size_t hours = 0;
  if (digits(text, at, 2, hours) && literalAt(text, hours, ":")) {
    end = hours;
  } else if (digits(text, at, 1, hours) && literalAt(text, hours, ":")) {
    end = hours;
  } else {
    return std::nullopt;
  }
  if (!digits(text, end + 1, 2, end)) return std::nullopt;
  std::size_t seconds = 0;
  if (literalAt(text, end, ":") && digits(text, end + 1, 2, seconds)) end = seconds;
  return end;
}

// The words and the stamp of a header that starts at `at`: the end of the
// last word, the start and end of the stamp.
struct HeaderParts {
  std::size_t speakerEnd = 0;
  std::size_t stampStart = 0;
  std::size_t stampEnd = 0;
};

std::optional<HeaderParts> headerParts(std::string_view text, std::size_t at) {
  std::optional<std::size_t> word = nameWord(text, at);
  if (!word) return std::nullopt;
  HeaderParts parts;
  parts.speakerEnd = *word;
  for (int more = 0;; ++more) {
    const std::size_t gap = skipSpaces(text, parts.speakerEnd);
    if (gap == parts.speakerEnd) return std::nullopt;
    if (more < 3) {
      if (std::optional<std::size_t> next = nameWord(text, gap)) {
        parts.speakerEnd = *next;
        continue;
      }
    }
    std::optional<std::size_t> stamp = clockStamp(text, gap);
    if (!stamp) return std::nullopt;
    parts.stampStart = gap;
    parts.stampEnd = *stamp;
    return parts;
  }
}

}  // namespace

std::optional<SpeakerHeader> speakerHeader(std::string_view line) {
  std::optional<HeaderParts> parts = headerParts(line, 0);
  if (!parts) return std::nullopt;
  // "\s*$": the spaces after the stamp, given back to the end of the line or
  // to a line terminator that ends it.
  std::size_t end = skipSpaces(line, parts->stampEnd);
  while (!atTextEnd(line, end)) {
    if (end == parts->stampEnd) return std::nullopt;
    end = previousStart(line, end);
  }
  return SpeakerHeader{line.substr(0, parts->speakerEnd),
                       line.substr(parts->stampStart, parts->stampEnd - parts->stampStart)};
}

int countSpeakerHeaders(std::string_view text, int enough) {
  int count = 0;
  const bool slow = hasOtherLineTerminators(text);
  std::size_t from = 0;
  for (bool found = true; found && count < enough;) {
    found = false;
    forEachLineMark(text, from, slow, [&](std::size_t p) {
      if (!atLineStart(text, p)) return false;
      std::optional<HeaderParts> parts = headerParts(text, p);
      if (!parts) return false;
      // "\s*$": the longest run of spaces after the stamp that ends at the
      // end of a line.
      std::size_t end = skipSpaces(text, parts->stampEnd);
      while (!atLineEnd(text, end)) {
        if (end == parts->stampEnd) return false;
        end = previousStart(text, end);
      }
      ++count;
      from = end;
      found = true;
      return true;
    });
  }
  return count;
}

}  // namespace klovi::engine::import_scan
