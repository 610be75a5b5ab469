/*
 * Turns stored decisions and action items into Markdown list sections for a note. render() asks
 * for each section with its default heading, section() joins the lines of the items it shows, and
 * the line builders put the evidence at the end of each line. Record texts pass through
 * markdownText before the surrounding markup is added, so their own special characters are escaped
 * while the markup written here still works.
 */
#include "klovi/structured/structured_notes_renderer.h"

#include <utility>

#include "structured_sanitize.h"
#include "transcript_normalization.h"

namespace klovi::structured {
namespace {

// The space after \x94 also ends the hex escape; a hex digit right behind it would be read as part
// of the escape.
constexpr std::string_view kEmDashSeparator = " \xE2\x80\x94 ";  // " — "

std::string headingLine(std::string_view heading, std::string_view fallback) {
  std::string cleaned = StructuredSanitize::shortLine(heading);
  if (cleaned.empty()) cleaned = std::string(fallback);
  return "### " + cleaned + "\n";
}

// lineOf has to end its line with a line feed, since the results are joined as they are.
template <typename Item, typename LineOf>
std::optional<std::string> section(const std::vector<Item>& items, std::string_view heading,
                                   std::string_view fallback, LineOf lineOf) {
  std::string body;
  for (const Item& item : items) {
    // An item is shown only with a quote a reader can recognise; the record
    // keeps the others, so nothing is lost by leaving them out here.
    if (!StructuredNotesRenderer::firstUsableEvidence(item.evidence)) continue;
    body += lineOf(item);
  }
  // No heading is written without at least one line under it.
  if (body.empty()) return std::nullopt;
  return headingLine(heading, fallback) + body;
}

std::string decisionLine(const StructuredDecision& decision) {
  std::string line = "- " + StructuredSanitize::markdownText(decision.statement);
  // High and medium look the same in the note; only low is marked.
  if (decision.confidence == StructuredConfidence::low) line += " _(tentative)_";
  line += StructuredNotesRenderer::evidenceSuffix(decision.evidence);
  line += "\n";
  return line;
}

}  // namespace

std::optional<std::string> StructuredNotesRenderer::renderDecisions(
    const std::vector<StructuredDecision>& decisions, std::string_view heading) {
  return section(decisions, heading, decisionsHeading, &decisionLine);
}

std::optional<std::string> StructuredNotesRenderer::renderActionItems(
    const std::vector<StructuredActionItem>& actionItems, std::string_view heading) {
  return section(actionItems, heading, actionItemsHeading, &actionItemLine);
}

std::string StructuredNotesRenderer::render(const StructuredInsights& insights) {
  std::optional<std::string> decisions = renderDecisions(insights.decisions, decisionsHeading);
  std::optional<std::string> actionItems =
      renderActionItems(insights.actionItems, actionItemsHeading);
  // Each section already ends in a line feed, so one more makes the blank line between them.
  if (decisions && actionItems) return *decisions + "\n" + *actionItems;
  if (decisions) return std::move(*decisions);
  if (actionItems) return std::move(*actionItems);
  return "";
}

std::optional<StructuredEvidence> StructuredNotesRenderer::firstUsableEvidence(
    const std::vector<StructuredEvidence>& evidence) {
  for (const StructuredEvidence& entry : evidence) {
    // A quote of which normalization leaves nothing is passed over. The entry is returned as
    // stored, not normalized.
    if (!TranscriptNormalization::normalize(entry.quote).isEmpty()) return entry;
  }
  return std::nullopt;
}

std::string StructuredNotesRenderer::evidenceSuffix(
    const std::vector<StructuredEvidence>& evidence) {
  std::optional<StructuredEvidence> usable = firstUsableEvidence(evidence);
  if (!usable) return "";
  // Quote "We ship on Friday", speaker Ann and stamp 00:12 give: — _"We ship on Friday"_ (Ann,
  // 00:12). With neither speaker nor stamp the parentheses are left out.
  std::string suffix(kEmDashSeparator);
  suffix += "_\"" + StructuredSanitize::markdownText(usable->quote) + "\"_";
  if (usable->speaker || usable->stamp) {
    suffix += " (";
    if (usable->speaker) suffix += StructuredSanitize::markdownText(*usable->speaker);
    if (usable->speaker && usable->stamp) suffix += ", ";
    if (usable->stamp) suffix += StructuredSanitize::markdownText(*usable->stamp);
    suffix += ")";
  }
  return suffix;
}

std::string StructuredNotesRenderer::actionItemLine(const StructuredActionItem& item) {
  std::string line = "- [ ] " + StructuredSanitize::markdownText(item.task);
  // Owner Ann and due text "by Thursday" add: — **Ann**, by Thursday. The comma appears only when
  // both are present.
  if (item.owner || item.dueText) {
    line += kEmDashSeparator;
    if (item.owner) line += "**" + StructuredSanitize::markdownText(*item.owner) + "**";
    if (item.owner && item.dueText) line += ", ";
    if (item.dueText) line += StructuredSanitize::markdownText(*item.dueText);
  }
  line += evidenceSuffix(item.evidence);
  line += "\n";
  return line;
}

}  // namespace klovi::structured
