// TemplateOutputValidator: checks a model's templated summary against its
// template (the "## Summary" anchor, no second level-2 heading, every
// required section present as a level-3 heading), and exposes the line
// scanner behind it, which finds level-3 headings while ignoring fenced
// code, indented code and HTML blocks and records, per line, which line
// opened the block it lies in.
//
// Thread-safe: pure functions; the HTML tag set is built once.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/templates/note_template.h"
#include "klovi/templates/template_output_violation.h"

namespace klovi::templates::TemplateOutputValidator {

// The exact answer the composed prompt allows for a transcript without
// content.
inline constexpr std::string_view noContentSentinel = "_No substantive content detected._";

struct SectionHeading {
  std::size_t line = 0;  // zero-based index into the scanned lines
  std::string text;      // the text after "### ", folded to one line
  friend bool operator==(const SectionHeading&, const SectionHeading&) = default;
};

struct OutputScan {
  std::vector<SectionHeading> headings;  // in line order
  // One entry per line plus one for the end of the text. Entry i is absent
  // when line i begins outside every fenced code and HTML block, else the
  // index of the line that opened that block (the opening line itself has
  // an absent entry; the closing line carries the opener). The last entry
  // names the block still open at the end, if any.
  std::vector<std::optional<std::size_t>> openedBy;
  friend bool operator==(const OutputScan&, const OutputScan&) = default;
};

// The 62 lower-case tag names that open an HTML block ending at a blank
// line (CommonMark 0.31.2, start condition 6).
const std::set<std::string, std::less<>>& blockLevelHTMLTags();

// Every problem, in order: the anchor, extra level-2 headings in line
// order, missing required sections in section order. Empty when the output
// fits. An output that is the no-content sentinel (blank lines around it
// allowed) fits; a blank output gives only `empty`.
std::vector<TemplateOutputViolation> validate(std::string_view output,
                                              const NoteTemplate& noteTemplate);
bool isValid(std::string_view output, const NoteTemplate& noteTemplate);

// CR LF and then lone CR turned into LF, split at LF; empty lines kept, so
// "" gives one empty line.
std::vector<std::string> normalizedLines(std::string_view text);

OutputScan scan(const std::vector<std::string>& lines);

std::vector<SectionHeading> sectionHeadings(const std::vector<std::string>& lines);
std::vector<SectionHeading> sectionHeadings(std::string_view text);

}  // namespace klovi::templates::TemplateOutputValidator
