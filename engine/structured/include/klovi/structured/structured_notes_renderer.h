// StructuredNotesRenderer: turns the decisions and action items of a
// StructuredInsights record into the Markdown sections of a note: a
// "Decisions" section of bullet lines and an "Action items" section of
// unchecked task-list lines, each line followed by the first quote that backs
// it, with the speaker and time stamp of the transcript block the quote came
// from.
//
// Item texts (statement, task, owner, due text, quote, speaker, stamp) are
// folded to one line, cleaned and Markdown-escaped; headings are folded,
// cleaned and cut at 64 scalars but not escaped. Items whose quotes hold no
// letter or number are left out; a section with no item left is not
// produced at all. The renderer neither enforces the extraction limits nor
// re-checks quotes against the transcript.
//
// Threading: pure functions; any thread, any number at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/structured_insights.h"

namespace klovi::structured {

class StructuredNotesRenderer {
 public:
  StructuredNotesRenderer() = delete;

  static constexpr std::string_view decisionsHeading = "Decisions";
  static constexpr std::string_view actionItemsHeading = "Action items";

  // "### " + heading line + one line per decision with usable evidence, each
  // ending in a line feed. An empty cleaned heading gives decisionsHeading.
  // Nothing when no decision has usable evidence.
  static std::optional<std::string> renderDecisions(
      const std::vector<StructuredDecision>& decisions, std::string_view heading);
  // As renderDecisions, for action items (default actionItemsHeading).
  static std::optional<std::string> renderActionItems(
      const std::vector<StructuredActionItem>& actionItems, std::string_view heading);
  // Both sections under the default headings, decisions first, separated by
  // one empty line; "" when neither exists.
  static std::string render(const StructuredInsights& insights);

  // The steps above, exposed on their own.
  //
  // The first entry whose quote has at least one normalized character (a
  // letter or a number) after transcript normalization; nothing when none.
  static std::optional<StructuredEvidence> firstUsableEvidence(
      const std::vector<StructuredEvidence>& evidence);
  // " — _\"quote\"_" + optional " (speaker, stamp)" of the first usable
  // entry; "" when there is none.
  static std::string evidenceSuffix(const std::vector<StructuredEvidence>& evidence);
  // "- [ ] " + task + optional " — **owner**, due" + evidence suffix + "\n".
  static std::string actionItemLine(const StructuredActionItem& item);
};

}  // namespace klovi::structured
