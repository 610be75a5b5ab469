// StructuredPlacement: puts the rendered Decisions and Action items sections
// of a run's insights into the summary the model wrote: into the template's
// own section for that kind of item (replacing the model's version of it),
// into the matching standard section for a standard-shaped summary, or at
// the end of the summary body when there is no such section. The model's
// other lines keep their order and wording, nothing is ever inserted inside
// a fenced code or comment block, and with nothing to place the text comes
// back byte for byte.
//
// Threading: pure functions of their arguments apart from the log lines;
// any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/structured_insights.h"
#include "klovi/summarize/log_sink.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_fill.h"
#include "klovi/templates/template_output_validator.h"

namespace klovi::summarize {

class StructuredPlacement {
 public:
  StructuredPlacement() = delete;

  // A half-open range of line indices.
  struct LineRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const LineRange&, const LineRange&) = default;
  };

  // `summary` with the rendered sections of `insights` placed. `standardShaped`
  // is true when the summary was written with the standard prompt; then the
  // standard section titles are the sites, else the template's fill plan.
  // `log` gets the "[structured] " lines (one call each) when a kind has
  // nothing to render or its rendering is suppressed; an empty function
  // writes none. Never fails.
  static std::string place(const structured::StructuredInsights& insights, std::string_view summary,
                           const templates::NoteTemplate& noteTemplate, bool standardShaped,
                           const LogSink& log);

  // The steps, on the normalized lines of one summary
  // (TemplateOutputValidator::normalizedLines).
  //
  // The summary body: from the line after the first line that is "## Summary"
  // (trailing spaces and tabs ignored) up to the next line starting "## ", or
  // to the end. All lines when no line is "## Summary".
  static LineRange summaryRange(const std::vector<std::string>& lines);
  // For the scanned headings inside `range`, in line order: lower-cased title
  // -> line index. Empty titles are skipped; the first of equal titles wins.
  static std::map<std::string, std::size_t> titleIndex(
      const templates::TemplateOutputValidator::OutputScan& scan, LineRange range);
  // The first index after `heading` that is in `headingLines` or whose line
  // starts with "## "; lines.size() when none.
  static std::size_t sectionEnd(std::size_t heading, const std::vector<std::string>& lines,
                                const std::set<std::size_t>& headingLines);
  // The rendered section for `fill` under `heading` (the renderer's default
  // heading when absent), trailing line feeds removed; nothing when the
  // renderer gives nothing or an empty text.
  static std::optional<std::string> render(templates::TemplateFill fill,
                                           const structured::StructuredInsights& insights,
                                           std::optional<std::string_view> heading);
};

}  // namespace klovi::summarize
