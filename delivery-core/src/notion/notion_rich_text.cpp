/*
 * Splits text into lines and turns inline markup into styled runs that fit a length limit. For
 * markup, NotionInline::runs removes NUL bytes, park swaps text that must stay literal for
 * numbered tokens, notes::inlineRuns resolves the emphasis, and readBack turns the tagged result
 * into runs and puts the literals back. NUL has to go first because it delimits those tokens.
 * Cutting is a separate step: NotionText::cut measures in UTF-16 units and keeps user-visible
 * characters whole where they fit.
 */
#include "klovi/delivery/notion/notion_rich_text.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/markdown_rules.h"
#include "core/notes_text.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

namespace unicode = klovi::platform::unicode;

// Whether every scalar of `character` satisfies `test`.
template <typename Test>
bool allScalars(std::string_view character, Test test) {
  // The offset is both the argument and the output of scalarAt, which moves it to the next scalar.
  // An empty character gives false, although no scalar failed the test.
  for (size_t at = 0; at < character.size();) {
    if (!test(notes::scalarAt(character, at, &at))) return false;
  }
  return !character.empty();
}

char32_t firstScalar(std::string_view character) {
  size_t next = 0;
  return character.empty() ? 0 : notes::scalarAt(character, 0, &next);
}

bool isLetterOrNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A scalar from U+10000 up needs a surrogate pair in UTF-16, so an emoji such as U+1F600 counts 2
// and U+00E9 counts 1.
size_t scalarUnits(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// Writes a token of NUL, index, NUL in place of the piece. The index is taken before the piece is
// stored, so it names the slot the piece is about to fill: the first one becomes token 0 and
// literals[0].
void shield(std::string_view piece, NotionInline::Parked& parked) {
  parked.text.push_back('\0');
  parked.text += std::to_string(parked.literals.size());
  parked.text.push_back('\0');
  parked.literals.emplace_back(piece);
}

}  // namespace

std::string NotionText::withoutNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

// Yields views into the text, without line ends. The finished_ flag is needed because the last
// line may be empty: "a" plus a line feed yields "a", then an empty line, then nothing. Empty text
// yields one empty line.
std::optional<std::string_view> TextLine::Lines::next() {
  if (finished_) return std::nullopt;
  const size_t start = position_;
  const size_t feed = text_.find('\n', start);
  if (feed == std::string_view::npos) {
    finished_ = true;
    return text_.substr(start);
  }
  // A carriage return before a line feed is one character with it.
  const size_t end = feed > start && text_[feed - 1] == '\r' ? feed - 1 : feed;
  position_ = feed + 1;
  return text_.substr(start, end - start);
}

// The views point into the given text, which must outlive them.
std::vector<std::string_view> TextLine::lines(std::string_view text) {
  std::vector<std::string_view> out;
  Lines walk(text);
  while (auto line = walk.next()) out.push_back(*line);
  return out;
}

// Trims whole graphemes, not bytes or scalars. A space that carries a combining mark is one
// character that is not purely space, so it stays.
std::string_view TextLine::trimmed(std::string_view line) {
  const auto ends = unicode::graphemeEnds(line);
  size_t first = 0;
  size_t begin = 0;
  while (first < ends.size() &&
         allScalars(line.substr(begin, ends[first] - begin), notes::isHorizontalSpace)) {
    begin = ends[first++];
  }
  size_t last = ends.size();
  size_t end = line.size();
  while (last > first) {
    // Each entry of ends is the offset just past a character, so the last one starts where the one
    // before it ended. For " ab " the ends are 1, 2, 3, 4: the front loop sets begin to 1, this
    // loop moves end from 4 to 3, stops at "b" and leaves "ab".
    const size_t from = last >= 2 ? ends[last - 2] : 0;
    if (!allScalars(line.substr(from, end - from), notes::isHorizontalSpace)) break;
    end = from;
    --last;
  }
  return line.substr(begin, end - begin);
}

size_t NotionText::utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) units += scalarUnits(notes::scalarAt(text, at, &at));
  return units;
}

// Fills each piece greedily up to the limit, in UTF-16 units. With a limit of 4, "abcde" becomes
// "abcd" and "e". Text that is empty once NULs are removed gives no pieces, not one empty piece.
std::vector<std::string> NotionText::cut(std::string_view text, size_t limit) {
  // A single scalar can need 2 units, so a smaller limit could not be kept. It is treated as a
  // programming error and ends the process.
  if (limit < 2) {
    std::fputs("NotionText::cut: a limit below 2 cannot hold every scalar\n", stderr);
    std::abort();
  }
  const std::string clean = NotionText::withoutNul(text);
  if (clean.empty()) return {};
  if (utf16Length(clean) <= limit) return {clean};
  std::vector<std::string> pieces;
  std::string piece;
  size_t units = 0;
  // Skips an empty piece, so no empty strings are emitted. The clear after the move puts the
  // string back into a known empty state before it is filled again.
  auto close = [&] {
    if (!piece.empty()) pieces.push_back(std::move(piece));
    piece.clear();
    units = 0;
  };
  for (std::string_view character : unicode::graphemes(clean)) {
    const size_t length = utf16Length(character);
    if (units + length <= limit) {
      piece += character;
      units += length;
    } else if (length <= limit) {
      close();
      piece += character;
      units = length;
    } else {
      // One character longer than a whole piece: cut between its scalars.
      for (size_t at = 0; at < character.size();) {
        const size_t start = at;
        const size_t need = scalarUnits(notes::scalarAt(character, at, &at));
        if (units + need > limit) close();
        piece += character.substr(start, at - start);
        units += need;
      }
    }
  }
  close();
  return pieces;
}

// Every piece inherits the style of its run. Runs with no text disappear, and neighbours of equal
// style are not merged.
std::vector<NotionRun> NotionText::cutRuns(const std::vector<NotionRun>& runs) {
  std::vector<NotionRun> out;
  for (const NotionRun& run : runs) {
    for (std::string& piece : cut(run.text, runLimit)) {
      out.push_back({std::move(piece), run.bold, run.italic});
    }
  }
  return out;
}

// Takes no notice of markup: asterisks, backslashes and backticks stay in the text as written.
std::vector<NotionRun> NotionText::plainRuns(std::string_view text) {
  return cutRuns({{std::string(text), false, false}});
}

bool NotionInline::isAsciiPunctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Expects text without NUL, which runs ensures; a NUL already present could be read as the start
// of a token later.
NotionInline::Parked NotionInline::park(std::string_view text) {
  // Without a backslash, a backtick or a scheme separator there is nothing to shield, so the text
  // passes unchanged with no literals.
  if (text.find_first_of("\\`") == std::string_view::npos &&
      text.find("://") == std::string_view::npos) {
    return {std::string(text), {}};
  }
  const std::vector<std::string_view> characters = unicode::graphemes(text);
  const size_t count = characters.size();
  Parked parked;
  parked.text.reserve(text.size());
  size_t addressEnd = 0;
  size_t i = 0;
  while (i < count) {
    const std::string_view character = characters[i];
    // Escapes are handled before addresses and code spans. A backslash before ASCII punctuation is
    // dropped and the punctuation is shielded; before anything else, or at the end of the text, it
    // stays as an ordinary character.
    if (character == "\\" && i + 1 < count) {
      const std::string_view following = characters[i + 1];
      size_t rest = 0;
      const char32_t escaped = notes::scalarAt(following, 0, &rest);
      if (isAsciiPunctuation(escaped)) {
        shield(following.substr(0, rest), parked);
        // Only the first scalar is escaped. Marks attached to it in the same grapheme follow the
        // token as ordinary text.
        parked.text += following.substr(rest);
        i += 2;
        continue;
      }
    }
    // Inside a bare address, asterisks and underscores are shielded so they cannot open or close
    // emphasis. Backticks there start no code span, because this branch continues before that
    // check.
    if (i < addressEnd) {
      if (character == "*" || character == "_") {
        shield(character, parked);
      } else {
        parked.text += character;
      }
      ++i;
      continue;
    }
    // The first character of the address still goes through the code below; the branch above takes
    // over from the next one.
    if (auto end = bareURLEnd(characters, i)) addressEnd = *end;
    if (character == "`" && i + 1 < count) {
      size_t closing = i + 1;
      while (closing < count && characters[closing] != "`") ++closing;
      // A code span is shielded as one literal, backticks included, so backslashes and asterisks
      // within it stay as written. An empty pair or an unclosed backtick is ordinary text.
      if (closing < count && closing > i + 1) {
        std::string span;
        for (size_t k = i; k <= closing; ++k) span += characters[k];
        shield(span, parked);
        i = closing + 1;
        continue;
      }
    }
    parked.text += character;
    ++i;
  }
  return parked;
}

// Expects the scheme in lowercase; each of its letters also matches its ASCII capital. The result
// is the index just after the scheme, counted in graphemes like the rest of the scan.
std::optional<size_t> NotionInline::hasScheme(std::string_view scheme,
                                              const std::vector<std::string_view>& characters,
                                              size_t at) {
  for (size_t k = 0; k < scheme.size(); ++k) {
    if (at + k >= characters.size()) return std::nullopt;
    std::string_view character = characters[at + k];
    if (character == "\r\n") character = "\n";
    if (character.size() != 1 || static_cast<unsigned char>(character[0]) >= 0x80) {
      return std::nullopt;
    }
    const char want = scheme[k];
    const char got = character[0];
    const bool upperOfLower = want >= 'a' && want <= 'z' && got == want - 'a' + 'A';
    if (got != want && !upperOfLower) return std::nullopt;
  }
  return at + scheme.size();
}

std::optional<size_t> NotionInline::bareURLEnd(const std::vector<std::string_view>& characters,
                                               size_t at) {
  const size_t count = characters.size();
  if (at >= count || (characters[at] != "h" && characters[at] != "H")) return std::nullopt;
  // A letter or number right before the scheme means it is the tail of a longer word, not the
  // start of an address.
  if (at > 0 && isLetterOrNumber(firstScalar(characters[at - 1]))) return std::nullopt;
  auto start = hasScheme("https://", characters, at);
  if (!start) start = hasScheme("http://", characters, at);
  if (!start || *start >= count) return std::nullopt;
  size_t end = *start;
  int depth = 0;
  for (; end < count; ++end) {
    const std::string_view character = characters[end];
    if (character == "<" || unicode::isWhiteSpace(firstScalar(character))) break;
    if (character == "(") {
      ++depth;
    } else if (character == ")") {
      // Parentheses opened inside the address may close inside it, but an unmatched one ends it.
      // For an address ending in a_(b) and followed by another closing parenthesis, the scan stops
      // before the second.
      if (depth == 0) break;
      --depth;
    }
  }
  // Trailing punctuation belongs to the sentence or to surrounding emphasis. An address ending in
  // a_b and followed by two asterisks ends after the b, which leaves the asterisks free to close
  // bold text. If nothing remains after the scheme, there is no address.
  static constexpr std::string_view stripped[] = {"?", "!", ".", ",", ":", "*", "_", "~"};
  auto isStripped = [](std::string_view character) {
    for (std::string_view s : stripped) {
      if (character == s) return true;
    }
    return false;
  };
  while (end > *start && isStripped(characters[end - 1])) --end;
  if (end == *start) return std::nullopt;
  return end;
}

std::vector<NotionRun> NotionInline::readBack(std::string_view tagged,
                                              const std::vector<std::string>& literals) {
  std::vector<NotionRun> runs;
  std::string open;
  bool bold = false;
  bool italic = false;
  size_t i = 0;
  while (i < tagged.size()) {
    const char c = tagged[i];
    if (c == '<') {
      const size_t close = tagged.find('>', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view tag = tagged.substr(i + 1, close - i - 1);
        // Only these four exact tags change the style; any other "<" is kept as text. The text
        // collected so far is emitted first, under the style it was read with. The styles are
        // flags, not depths, so one closing tag ends the style however often it was opened.
        if (tag == "b" || tag == "/b" || tag == "i" || tag == "/i") {
          if (!open.empty()) runs.push_back({std::move(open), bold, italic});
          open.clear();
          if (tag.back() == 'b') bold = tag.size() == 1;
          if (tag.back() == 'i') italic = tag.size() == 1;
          i = close + 1;
          continue;
        }
      }
    } else if (c == '&') {
      static constexpr std::pair<std::string_view, char> references[] = {
          {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}};
      bool matched = false;
      for (const auto& [name, value] : references) {
        // The scan moves past the decoded reference and does not read its result again, so
        // "&amp;lt;" comes out as "&lt;" and not as "<".
        if (tagged.substr(i + 1).starts_with(name)) {
          open.push_back(value);
          i += 1 + name.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    } else if (c == '\0') {
      const size_t close = tagged.find('\0', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view digits = tagged.substr(i + 1, close - i - 1);
        size_t index = 0;
        // At most nine digits are accepted, so the index of an accepted token cannot overflow. For
        // other tokens the computed value is discarded.
        bool number = !digits.empty() && digits.size() < 10;
        for (char d : digits) {
          if (d < '0' || d > '9') number = false;
          index = index * 10 + static_cast<size_t>(d - '0');
        }
        if (number && index < literals.size()) {
          // The literal is appended without being scanned, so tags or references within it stay
          // text. It takes the style in force at its position.
          open += literals[index];
          i = close + 1;
          continue;
        }
      }
      // A NUL that starts no token is dropped on its own.
      ++i;
      continue;
    }
    open.push_back(c);
    ++i;
  }
  if (!open.empty()) runs.push_back({std::move(open), bold, italic});
  return runs;
}

// NULs are removed before parking so that only tokens made by shield can carry them, and the
// literals stay alive until readBack has restored them.
std::vector<NotionRun> NotionInline::runs(std::string_view text, bool insideEmphasis) {
  const Parked parked = park(NotionText::withoutNul(text));
  return readBack(notes::inlineRuns(parked.text, insideEmphasis), parked.literals);
}

// Uses the same path as runs and drops only the styling, so the text matches what styled output
// would show; code spans keep their backticks.
std::string NotionInline::plainText(std::string_view text) {
  std::string out;
  for (const NotionRun& run : runs(text, true)) out += run.text;
  return out;
}

}  // namespace klovi::delivery
