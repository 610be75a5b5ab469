#include "klovi/summarize/structured_placement.h"

#include <algorithm>
#include <utility>

#include "klovi/platform/unicode.h"
#include "klovi/structured/structured_notes_renderer.h"
#include "klovi/summarize/summarize_constants.h"
#include "klovi/templates/template_text.h"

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

std::string StructuredPlacement::place(const structured::StructuredInsights& insights,
                                       std::string_view summary,
                                       const templates::NoteTemplate& noteTemplate,
                                       bool standardShaped, const LogSink& log) {
  const templates::TemplateFillPlan plan = noteTemplate.fillPlan();
  // Headings of template sections that no extraction kind fills: a section
  // there on the same topic means the model already wrote it by hand.
  std::vector<std::string> freeHeadings;
  if (!standardShaped) {
    for (std::size_t i = 0; i < noteTemplate.sections.size(); ++i) {
      if (i < plan.fills.size() && plan.fills[i]) continue;
      std::string heading = templates::TemplateText::oneLine(noteTemplate.sections[i].heading);
      if (!heading.empty()) freeHeadings.push_back(std::move(heading));
    }
  }

  const std::vector<std::string> lines = validator::normalizedLines(summary);
  const validator::OutputScan scan = validator::scan(lines);
  std::set<std::size_t> headingLines;
  for (const validator::SectionHeading& heading : scan.headings) headingLines.insert(heading.line);
  const LineRange range = summaryRange(lines);
  const std::map<std::string, std::size_t> index = titleIndex(scan, range);
  // An insertion point inside a fenced or comment block moves up to the line
  // that opened it, so a section never lands inside code.
  auto lift = [&scan](std::size_t i) {
    return i < scan.openedBy.size() && scan.openedBy[i] ? *scan.openedBy[i] : i;
  };
  auto insideBlock = [&scan](std::size_t i) {
    return i < scan.openedBy.size() && scan.openedBy[i].has_value();
  };
  auto insertAt = [&](std::size_t line) { return std::max(range.start, lift(line)); };

  std::vector<Placement> placements;
  for (std::size_t j = 0; j < templates::allTemplateFills.size(); ++j) {
    const TemplateFill fill = templates::allTemplateFills[j];
    const std::string word(templates::rawValue(fill));

    std::optional<std::string> heading;
    std::optional<std::size_t> site;
    std::size_t order = j;
    if (standardShaped) {
      if (std::optional<std::string_view> title = SummarizeConstants::sectionTitle(fill)) {
        heading = std::string(*title);
      }
    } else if ((site = plan.siteIndex(fill)) && *site < noteTemplate.sections.size()) {
      heading = noteTemplate.sections[*site].heading;
      order = *site;
    }

    if (!heading) {
      if (!freeHeadings.empty() && templates::claimed(fill, freeHeadings)) {
        writeLog(log, "[structured] " + word +
                          ": the summary already has a section for this topic \xE2\x80\x94 "
                          "rendering suppressed (the slot still carries the data)");
        continue;
      }
      if (std::optional<std::string> block = render(fill, insights, std::nullopt)) {
        placements.push_back({Tier::appended, j, insertAt(range.end), std::move(*block), {}});
      }
      continue;
    }

    std::optional<std::string> block = render(fill, insights, *heading);
    if (!block) {
      writeLog(log, "[structured] " + word +
                        ": nothing extracted \xE2\x80\x94 the summary's own section stands");
      continue;
    }

    if (auto found = index.find(titleKey(*heading)); found != index.end()) {
      const std::size_t h = found->second;
      const std::size_t x = sectionEnd(h, lines, headingLines);
      // A section whose end lies inside an unclosed fence cannot be cut out
      // cleanly; it stays, and the block goes in as if it were missing.
      if (!insideBlock(x)) {
        placements.push_back({Tier::site, order, insertAt(h), std::move(*block), LineRange{h, x}});
        continue;
      }
    }

    if (standardShaped) {
      placements.push_back({Tier::appended, j, insertAt(range.end), std::move(*block), {}});
      continue;
    }

    const std::size_t d = *site;
    std::size_t anchor = range.end;
    bool anchored = false;
    for (std::size_t k = d + 1; k < noteTemplate.sections.size() && !anchored; ++k) {
      if (auto next = index.find(titleKey(noteTemplate.sections[k].heading)); next != index.end()) {
        anchor = next->second;
        anchored = true;
      }
    }
    for (std::size_t k = d; k > 0 && !anchored; --k) {
      if (auto previous = index.find(titleKey(noteTemplate.sections[k - 1].heading));
          previous != index.end()) {
        anchor = sectionEnd(previous->second, lines, headingLines);
        anchored = true;
      }
    }
    placements.push_back({Tier::site, d, insertAt(anchor), std::move(*block), {}});
  }

  if (placements.empty()) return std::string(summary);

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

  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  return text;
}

}  // namespace klovi::summarize
