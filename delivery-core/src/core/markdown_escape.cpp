#include "klovi/delivery/core/markdown_escape.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace klovi::delivery {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `line` from `at` holds only spaces and tabs.
bool blankFrom(std::string_view line, size_t at) {
  for (size_t i = at; i < line.size(); ++i) {
    if (!isBlank(line[i])) return false;
  }
  return true;
}

// Three or more of one of "-", "*", "_", with only spaces and tabs between
// and around them.
bool isThematicBreak(std::string_view rest) {
  char kind = 0;
  int count = 0;
  for (char c : rest) {
    if (isBlank(c)) continue;
    if (c != '-' && c != '*' && c != '_') return false;
    if (kind != 0 && c != kind) return false;
    kind = c;
    ++count;
  }
  return count >= 3;
}

// A run of "=" or of "-", then only spaces and tabs: under a paragraph line
// it turns that line into a heading.
bool isSetextUnderline(std::string_view rest) {
  if (rest.empty() || (rest[0] != '=' && rest[0] != '-')) return false;
  size_t end = rest.find_first_not_of(rest[0]);
  return end == std::string_view::npos || blankFrom(rest, end);
}

// Only "|", ":", "-", spaces and tabs, with at least one "|" and one "-":
// the delimiter row that makes the line above it a table's header.
bool isTableDelimiterRow(std::string_view rest) {
  bool pipe = false;
  bool dash = false;
  for (char c : rest) {
    if (c == '|') {
      pipe = true;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && !isBlank(c)) {
      return false;
    }
  }
  return pipe && dash;
}

// "[label]:", which defines a link target and hides the line.
bool isLinkDefinition(std::string_view rest) {
  if (!rest.starts_with('[')) return false;
  const size_t close = rest.find(']');
  return close != std::string_view::npos && close > 1 && close + 1 < rest.size() &&
         rest[close + 1] == ':';
}

// The offsets in `line`, from `at` (the first character after at most three
// columns of indentation), that need a backslash for the line to open no
// block.
void blockMarks(std::string_view line, size_t at, std::vector<size_t>& marks) {
  const std::string_view rest = line.substr(at);
  if (rest.empty()) return;
  const char c = rest[0];
  const bool endsOrBlank = rest.size() == 1 || isBlank(rest[1]);
  if ((c == '`' || c == '~') && rest.starts_with(std::string(3, c))) {
    // Every character of the run: one left standing could still open a
    // code span with a later run of the same length.
    for (size_t i = 0; i < rest.size() && rest[i] == c; ++i) marks.push_back(at + i);
    return;
  }
  if (c == '#') {
    const size_t hashes = std::min(rest.find_first_not_of('#'), rest.size());
    if (hashes <= 6 && (hashes == rest.size() || isBlank(rest[hashes]))) marks.push_back(at);
    return;
  }
  if (c == '>' || ((c == '-' || c == '+' || c == '*') && endsOrBlank) || isThematicBreak(rest) ||
      isSetextUnderline(rest) || isTableDelimiterRow(rest) || isLinkDefinition(rest)) {
    marks.push_back(at);
    return;
  }
  if (isDigit(c)) {
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits <= 9 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
        (digits + 1 == rest.size() || isBlank(rest[digits + 1]))) {
      marks.push_back(at + digits);
    }
  }
}

// Whether the byte at `i` of `line` needs a backslash wherever it stands.
bool inlineMark(std::string_view line, size_t i) {
  const char c = line[i];
  const char next = i + 1 < line.size() ? line[i + 1] : '\0';
  const char before = i > 0 ? line[i - 1] : '\0';
  switch (c) {
    case '<':
      return isLetter(next) || next == '/' || next == '!' || next == '?';
    case ']':
      return next == '(';
    case '[':
    case '%':
      return before == c || next == c;
    case '\\':
      return MarkdownEscape::isAsciiPunctuation(next);
    default:
      return false;
  }
}

// Appends `line` (without its terminator) escaped to `out`.
void escapeLine(std::string_view line, bool atLineStart, std::string& out) {
  size_t from = 0;
  std::vector<size_t> marks;
  if (atLineStart) {
    size_t column = 0;
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) {
      column = line[i] == '\t' ? column + 4 - column % 4 : column + 1;
      ++i;
    }
    // Four columns would make indented code; a paragraph line loses its
    // indentation when rendered, so dropping it changes nothing shown.
    if (column >= 4) from = i;
    blockMarks(line, i, marks);
  }
  size_t next = 0;
  for (size_t i = from; i < line.size(); ++i) {
    const bool block = next < marks.size() && marks[next] == i;
    if (block) ++next;
    if (block || inlineMark(line, i)) out.push_back('\\');
    out.push_back(line[i]);
  }
}

}  // namespace

bool MarkdownEscape::isAsciiPunctuation(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

std::string MarkdownEscape::escaped(std::string_view text, Start start) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool atLineStart = start == Start::lineStart;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find_first_of("\r\n", begin);
    escapeLine(text.substr(begin, end == std::string_view::npos ? end : end - begin), atLineStart,
               out);
    if (end == std::string_view::npos) return out;
    const size_t terminator =
        text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    out.append(text.substr(end, terminator));
    begin = end + terminator;
    atLineStart = true;
  }
}

std::string MarkdownEscape::unescaped(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && isAsciiPunctuation(text[i + 1])) ++i;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace klovi::delivery
