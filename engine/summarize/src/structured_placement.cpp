#include "structured_placement.h"

#include <algorithm>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/structured/structured_notes_renderer.h"
#include "klovi/templates/template_text.h"
#include "summarize_constants.h"

namespace klovi::summarize {
namespace {

namespace validator = templates::TemplateOutputValidator;
using structured::StructuredNotesRenderer;
using templates::TemplateFill;

// Site blocks go before appended ones when both land on the same line.
enum class Tier { site = 0, appended = 1 };

struct Placement {
  Tier tier = Tier::appended;
  std::size_t order = 0;
  std::size_t at = 0;
  std::string block;
  std::optional<StructuredPlacement::LineRange> replacing;
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string titleKey(std::string_view heading) {
  return platform::unicode::lowercase(templates::TemplateText::oneLine(heading));
}

void split(std::string_view text, std::vector<std::string>& out) {
  std::size_t begin = 0;
  while (true) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string_view::npos) {
      out.emplace_back(text.substr(begin));
      return;
    }
    out.emplace_back(text.substr(begin, feed - begin));
    begin = feed + 1;
  }
}

void emitBlock(const std::string& block, std::vector<std::string>& out) {
  if (!out.empty() && !isBlank(out.back())) out.emplace_back();
  split(block, out);
  out.emplace_back();
}

void writeLog(const LogSink& log, std::string line) {
  if (log) log(line);
}

}  // namespace

StructuredPlacement::LineRange StructuredPlacement::summaryRange(
    const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const std::size_t last = line.find_last_not_of(" \t");
    line = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    if (line != "## Summary") continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !startsWith(lines[end], "## ")) ++end;
    return LineRange{i + 1, end};
  }
  return LineRange{0, lines.size()};
}

std::map<std::string, std::size_t> StructuredPlacement::titleIndex(
    const validator::OutputScan& scan, LineRange range) {
  std::map<std::string, std::size_t> index;
  for (const validator::SectionHeading& heading : scan.headings) {
    if (heading.line < range.start || heading.line >= range.end) continue;
    std::string key = platform::unicode::lowercase(heading.text);
    if (key.empty()) continue;
    index.emplace(std::move(key), heading.line);
  }
  return index;
}

std::size_t StructuredPlacement::sectionEnd(std::size_t heading,
                                            const std::vector<std::string>& lines,
                                            const std::set<std::size_t>& headingLines) {
  for (std::size_t i = heading + 1; i < lines.size(); ++i) {
    if (headingLines.contains(i) || startsWith(lines[i], "## ")) return i;
  }
  return lines.size();
}

std::optional<std::string> StructuredPlacement::render(
    TemplateFill fill, const structured::StructuredInsights& insights,
    std::optional<std::string_view> heading) {
  std::optional<std::string> rendered;
  if (fill == TemplateFill::decisions) {
    rendered = StructuredNotesRenderer::renderDecisions(
        insights.decisions, heading.value_or(StructuredNotesRenderer::decisionsHeading));
  } else {
    rendered = StructuredNotesRenderer::renderActionItems(
        insights.actionItems, heading.value_or(StructuredNotesRenderer::actionItemsHeading));
  }
  if (!rendered) return std::nullopt;
  while (!rendered->empty() && rendered->back() == '\n') rendered->pop_back();
  if (rendered->empty()) return std::nullopt;
  return rendered;
}

namespace {

// The normalized lines of one summary and what the placement reads from
// them.
struct SummaryLayout {
  explicit SummaryLayout(std::string_view summary)
      : lines(validator::normalizedLines(summary)),
        scan(validator::scan(lines)),
        range(StructuredPlacement::summaryRange(lines)),
        index(StructuredPlacement::titleIndex(scan, range)) {
    for (const validator::SectionHeading& heading : scan.headings) {
      headingLines.insert(heading.line);
    }
  }

  bool insideBlock(std::size_t i) const {
    return i < scan.openedBy.size() && scan.openedBy[i].has_value();
  }
  // Where a block meant to go before `line` goes: an insertion point inside
  // a fenced or comment block moves up to the line that opened it, so a
  // section never lands inside code; and never above the summary body.
  std::size_t insertAt(std::size_t line) const {
    return std::max(range.start, insideBlock(line) ? *scan.openedBy[line] : line);
  }
  // The line of the body's heading titled like `heading`, if any.
  std::optional<std::size_t> headingLine(std::string_view heading) const {
    auto found = index.find(titleKey(heading));
    if (found == index.end()) return std::nullopt;
    return found->second;
  }
  std::size_t sectionEnd(std::size_t heading) const {
    return StructuredPlacement::sectionEnd(heading, lines, headingLines);
  }

  std::vector<std::string> lines;
  validator::OutputScan scan;
  std::set<std::size_t> headingLines;
  StructuredPlacement::LineRange range;
  std::map<std::string, std::size_t> index;
};

// The section a kind of item belongs to: its heading, and its order among
// the placements (the template section index for a template-shaped summary,
// else the kind's position).
struct Site {
  std::string heading;
  std::size_t order = 0;
};

// Plans where each kind's block goes, writing the log lines as it decides.
class Planner {
 public:
  Planner(const structured::StructuredInsights& insights,
          const templates::NoteTemplate& noteTemplate, bool standardShaped,
          const SummaryLayout& layout, const LogSink& log)
      : insights_(insights),
        noteTemplate_(noteTemplate),
        plan_(noteTemplate.fillPlan()),
        standardShaped_(standardShaped),
        layout_(layout),
        log_(log),
        freeHeadings_(freeHeadings()) {}

  std::vector<Placement> planAll() const {
    std::vector<Placement> placements;
    for (std::size_t j = 0; j < templates::allTemplateFills.size(); ++j) {
      if (auto placement = planFill(templates::allTemplateFills[j], j)) {
        placements.push_back(std::move(*placement));
      }
    }
    return placements;
  }

 private:
  // Headings of template sections that no extraction kind fills: a section
  // there on the same topic means the model already wrote it by hand.
  std::vector<std::string> freeHeadings() const {
    std::vector<std::string> headings;
    if (standardShaped_) return headings;
    for (std::size_t i = 0; i < noteTemplate_.sections.size(); ++i) {
      if (i < plan_.fills.size() && plan_.fills[i]) continue;
      std::string heading = templates::TemplateText::oneLine(noteTemplate_.sections[i].heading);
      if (!heading.empty()) headings.push_back(std::move(heading));
    }
    return headings;
  }

  std::optional<Site> siteOf(TemplateFill fill, std::size_t j) const {
    if (standardShaped_) {
      std::optional<std::string_view> title = SummarizeConstants::sectionTitle(fill);
      if (!title) return std::nullopt;
      return Site{std::string(*title), j};
    }
    std::optional<std::size_t> d = plan_.siteIndex(fill);
    if (!d || *d >= noteTemplate_.sections.size()) return std::nullopt;
    return Site{noteTemplate_.sections[*d].heading, *d};
  }

  std::optional<Placement> planFill(TemplateFill fill, std::size_t j) const {
    const std::string word(templates::rawValue(fill));
    std::optional<Site> site = siteOf(fill, j);
    if (!site) return planUnsited(fill, j, word);

    std::optional<std::string> block = StructuredPlacement::render(fill, insights_, site->heading);
    if (!block) {
      writeLog(log_, "[structured] " + word +
                         ": nothing extracted \xE2\x80\x94 the summary's own section stands");
      return std::nullopt;
    }
    if (std::optional<StructuredPlacement::LineRange> section = replaceable(site->heading)) {
      return Placement{Tier::site, site->order, layout_.insertAt(section->start), std::move(*block),
                       section};
    }
    if (standardShaped_) {
      return Placement{Tier::appended, j, layout_.insertAt(layout_.range.end), std::move(*block),
                       std::nullopt};
    }
    return Placement{Tier::site, site->order, layout_.insertAt(anchorBeside(site->order)),
                     std::move(*block), std::nullopt};
  }

  // A kind with no section of its own goes at the end of the body, unless
  // the template has an unfilled section on its topic.
  std::optional<Placement> planUnsited(TemplateFill fill, std::size_t j,
                                       const std::string& word) const {
    if (!freeHeadings_.empty() && templates::claimed(fill, freeHeadings_)) {
      writeLog(log_, "[structured] " + word +
                         ": the summary already has a section for this topic \xE2\x80\x94 "
                         "rendering suppressed (the slot still carries the data)");
      return std::nullopt;
    }
    std::optional<std::string> block = StructuredPlacement::render(fill, insights_, std::nullopt);
    if (!block) return std::nullopt;
    return Placement{Tier::appended, j, layout_.insertAt(layout_.range.end), std::move(*block),
                     std::nullopt};
  }

  // The model's own section under `heading`: its heading line up to the
  // next heading. A section whose end lies inside an unclosed fence cannot
  // be cut out cleanly; it stays, and the block goes in as if it were
  // missing.
  std::optional<StructuredPlacement::LineRange> replaceable(std::string_view heading) const {
    std::optional<std::size_t> h = layout_.headingLine(heading);
    if (!h) return std::nullopt;
    const std::size_t x = layout_.sectionEnd(*h);
    if (layout_.insideBlock(x)) return std::nullopt;
    return StructuredPlacement::LineRange{*h, x};
  }

  // The line before which template section `d`, missing from the summary,
  // goes: before the next template section the summary has, else after the
  // nearest earlier one it has, else at the end of the body.
  std::size_t anchorBeside(std::size_t d) const {
    const std::vector<templates::TemplateSection>& sections = noteTemplate_.sections;
    for (std::size_t k = d + 1; k < sections.size(); ++k) {
      if (std::optional<std::size_t> next = layout_.headingLine(sections[k].heading)) return *next;
    }
    for (std::size_t k = d; k > 0; --k) {
      if (std::optional<std::size_t> previous = layout_.headingLine(sections[k - 1].heading)) {
        return layout_.sectionEnd(*previous);
      }
    }
    return layout_.range.end;
  }

  const structured::StructuredInsights& insights_;
  const templates::NoteTemplate& noteTemplate_;
  const templates::TemplateFillPlan plan_;
  const bool standardShaped_;
  const SummaryLayout& layout_;
  const LogSink& log_;
  const std::vector<std::string> freeHeadings_;
};

// The summary's lines with the blocks filed in: site blocks before appended
// ones on the same line, each tier in order; replaced lines left out;
// trailing blank lines dropped.
std::vector<std::string> weave(const std::vector<std::string>& lines,
                               std::vector<Placement> placements) {
  std::stable_sort(placements.begin(), placements.end(),
                   [](const Placement& a, const Placement& b) {
                     if (a.tier != b.tier) return a.tier < b.tier;
                     return a.order < b.order;
                   });
  std::map<std::size_t, std::vector<const Placement*>> filed;
  std::vector<bool> covered(lines.size(), false);
  for (const Placement& placement : placements) {
    filed[placement.at].push_back(&placement);
    if (placement.replacing) {
      for (std::size_t i = placement.replacing->start;
           i < placement.replacing->end && i < lines.size(); ++i) {
        covered[i] = true;
      }
    }
  }

  std::vector<std::string> out;
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    if (auto blocks = filed.find(i); blocks != filed.end()) {
      for (const Placement* placement : blocks->second) emitBlock(placement->block, out);
    }
    if (i < lines.size() && !covered[i]) out.push_back(lines[i]);
  }
  while (!out.empty() && isBlank(out.back())) out.pop_back();
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string StructuredPlacement::place(const structured::StructuredInsights& insights,
                                       std::string_view summary,
                                       const templates::NoteTemplate& noteTemplate,
                                       bool standardShaped, const LogSink& log) {
  const SummaryLayout layout(summary);
  std::vector<Placement> placements =
      Planner(insights, noteTemplate, standardShaped, layout, log).planAll();
  // Nothing to place: the text comes back as it was, line breaks and all.
  if (placements.empty()) return std::string(summary);
  return joinLines(weave(layout.lines, std::move(placements)));
}

}  // namespace klovi::summarize
