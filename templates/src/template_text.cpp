/*
 * Reduces free text to forms that fit on one line or in a quoted list. oneLine does the folding
 * that inertLine and oneLineList build on. quotedList takes its entries as they are, so a caller
 * that needs them free of line breaks folds them first.
 */
#include "klovi/templates/template_text.h"

#include "unicode_text.h"

namespace klovi::templates::TemplateText {

std::string oneLine(std::string_view text) {
  std::u32string folded;
  bool previousWasSpace = false;
  for (char32_t c : unicode::scalars(text)) {
    if (unicode::isSpaceOrNewline(c)) {
      if (!previousWasSpace) folded.push_back(U' ');
      previousWasSpace = true;
    } else {
      folded.push_back(c);
      previousWasSpace = false;
    }
  }
  // Folding has left at most one space at each end, and this removes it: " a\n\tb " becomes "a b".
  return unicode::trimmed(unicode::utf8(folded), unicode::isHorizontalSpace);
}

std::string inertLine(std::string_view text) {
  std::string line = oneLine(text);
  auto isMarker = [](char c) { return c == '#' || c == '>' || c == '~' || c == '`'; };
  std::size_t start = 0;
  // The outer loop handles markers split by spaces: "> ## Hi" loses "> ", then "## ", and leaves
  // "Hi".
  while (start < line.size() && isMarker(line[start])) {
    while (start < line.size() && isMarker(line[start])) ++start;
    while (start < line.size() && line[start] == ' ') ++start;
  }
  return line.substr(start);
}

std::vector<std::string> oneLineList(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    std::string line = oneLine(entry);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::string quotedList(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : entries[i]) {
      // Inner quotes are dropped, not escaped.
      if (c != '"') out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace klovi::templates::TemplateText
