// The character classes and small matchers behind the transcript import
// parsers. The parsers' patterns are ICU regular expressions by definition;
// these matchers give exactly ICU's answers for them (its \s, \d, \w, line
// terminators, multi-line anchors and \Z), but walk UTF-8 in place at
// hundreds of megabytes a second instead of converting whole files to
// UTF-16. engine/engine-core/tests check them against ICU's own matcher.
//
// Text is UTF-8; an ill-formed byte reads as U+FFFD (one per byte), which
// is in none of the classes. Positions are byte offsets.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/segment.h"

namespace klovi::engine::import_scan {

// A segment with exactly "start", "end", "text" and, when `speaker` is not
// empty, "speaker".
Segment makeSegment(double start, double end, std::string text, std::string_view speaker);

// A decimal floating-point number (C locale, as strtod reads it, "inf",
// "nan" and hexadecimal forms included) that uses the whole text and does
// not start with white space; none otherwise.
std::optional<double> floatingNumber(std::string_view text);

struct Scalar {
  char32_t value = 0;
  std::size_t size = 1;  // bytes
};

// The scalar that starts at `at`. Requires: at < text.size().
Scalar scalarAt(std::string_view text, std::size_t at);
// The start of the scalar that ends at `at`. Requires: at > 0.
std::size_t previousStart(std::string_view text, std::size_t at);

// ICU's \s: the White_Space property.
bool isSpace(char32_t c);
// ICU's \d: general category Nd.
bool isDigit(char32_t c);
// ICU's \w: Alphabetic, marks, Nd, Pc, U+200C and U+200D.
bool isWord(char32_t c);
// ICU's line terminators: LF, VT, FF, CR, NEL, LS and PS.
bool isLineTerminator(char32_t c);

// Whether the text holds a line terminator other than LF (after the line
// ends are normalised, the other ones are rare, and the matchers take a
// slower path that looks at every scalar).
bool hasOtherLineTerminators(std::string_view text);

// ICU's multi-line "^" at `at`: the start of the text, or just after a line
// terminator (not between CR and LF).
bool atLineStart(std::string_view text, std::size_t at);
// ICU's "\Z" (and single-line "$") at `at`: the end of the text, or just
// before a line terminator (or CR LF) that ends the text.
bool atTextEnd(std::string_view text, std::size_t at);
// ICU's multi-line "$" at `at`: the end of the text or just before a line
// terminator (not between CR and LF).
bool atLineEnd(std::string_view text, std::size_t at);

// The end of the run of \s scalars (or \d scalars) that starts at `at`.
std::size_t skipSpaces(std::string_view text, std::size_t at);
std::size_t skipDigits(std::string_view text, std::size_t at);
// The start of the run of \s scalars (or \d scalars) that ends at `at`.
std::size_t spacesBefore(std::string_view text, std::size_t at);
std::size_t digitsBefore(std::string_view text, std::size_t at);

// Whether exactly `count` \d scalars start at `at`; `end` receives the
// position after them.
bool digits(std::string_view text, std::size_t at, int count, std::size_t& end);
// Whether the ASCII `literal` starts at `at`.
bool literalAt(std::string_view text, std::size_t at, std::string_view literal);

// Calls `visit(p)` for every position from `from` to the end of the text
// (the end included) where ICU's multi-line "^" or an LF lies, in order,
// until it answers true. `slow` says the text holds other line terminators.
template <typename Visit>
void forEachLineMark(std::string_view text, std::size_t from, bool slow, Visit&& visit);

// `text` without \s scalars (the White_Space property) at both ends; a view
// into `text`.
std::string_view trim(std::string_view text);

// "\s+" replaced by one space, everywhere.
std::string collapsedSpaces(std::string_view text);
// Every match of "<[^>]+>" removed.
std::string withoutTags(std::string_view text);

// A cue body's speaker and text (both trimmed of White_Space), as views
// into the body.
struct Voice {
  std::string_view speaker;
  std::string_view text;
};
// The first match of "<v\s+([^>]+)>(.*)" (dot-all) anywhere in `body`:
// group 1 as the speaker, group 2 as the text. None without a match.
std::optional<Voice> voiceTag(std::string_view body);
// "^([A-Z][^:\n]{0,40}):\s*(.*)" (dot-all) at the start of `body`.
std::optional<Voice> namePrefix(std::string_view body);
// `text` without a "</v>" that ends it ("</v>\s*$" on trimmed text).
std::string_view withoutClosingVoice(std::string_view text);

// The pieces between the matches of "\n\s*\n", the first and last
// included.
std::vector<std::string_view> paragraphs(std::string_view text);

// The speaker header of a line, "^(?<speaker>[A-Z][\w'.-]*(?:\s+[A-Z][\w'.-]*){0,3})
// \s+(?<ts>\d{1,2}:\d{2}(?::\d{2})?)\s*$" without multi-line anchors.
struct SpeakerHeader {
  std::string_view speaker;
  std::string_view stamp;
};
std::optional<SpeakerHeader> speakerHeader(std::string_view line);
// The number of matches, up to `enough`, of the same pattern with
// multi-line anchors and without groups over the whole text (a match may
// run across lines).
int countSpeakerHeaders(std::string_view text, int enough);

// ---- implementation of the template ----

template <typename Visit>
void forEachLineMark(std::string_view text, std::size_t from, bool slow, Visit&& visit) {
  const std::size_t n = text.size();
  if (slow) {
    for (std::size_t p = from; p <= n;) {
      if ((atLineStart(text, p) || (p < n && text[p] == '\n')) && visit(p)) return;
      if (p == n) return;
      p += scalarAt(text, p).size;
    }
    return;
  }
  // Without other terminators the marks are the LFs and the positions
  // just after them (and the start of the text); a blank line's LF is both.
  std::size_t last = std::string_view::npos;
  auto once = [&](std::size_t p) {
    if (p == last) return false;
    last = p;
    return visit(p);
  };
  std::size_t p = from;
  if (atLineStart(text, p) && once(p)) return;
  while (p < n) {
    const char* hit = std::char_traits<char>::find(text.data() + p, n - p, '\n');
    if (hit == nullptr) return;
    const std::size_t lf = static_cast<std::size_t>(hit - text.data());
    if (once(lf) || once(lf + 1)) return;
    p = lf + 1;
  }
}

}  // namespace klovi::engine::import_scan
