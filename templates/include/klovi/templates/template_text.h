// TemplateText: folds user-written template text (headings, hints, tone,
// terminology, banned phrases, per-run instructions) into safe single lines
// before it reaches a language-model prompt.
//
// White space here is Unicode category Zs plus the tab; white space and
// newlines adds U+000A to U+000D, U+0085 and categories Zl and Zp.
//
// Thread-safe: pure functions over values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klovi::templates::TemplateText {

// Every run of white space and newlines becomes one space; white space is
// trimmed from both ends. A text of only white space gives "".
std::string oneLine(std::string_view text);

// oneLine(), then leading runs of "#", ">", "~" and "`" (with the spaces
// after each run) are removed until the line starts with none of them, so
// the result cannot open a heading, a quotation or a code fence.
std::string inertLine(std::string_view text);

// oneLine() of each entry; empty results dropped; order kept.
std::vector<std::string> oneLineList(const std::vector<std::string>& entries);

// Each entry with its double quotes removed, put between double quotes,
// joined with ", ". An empty list gives "".
std::string quotedList(const std::vector<std::string>& entries);

}  // namespace klovi::templates::TemplateText
