/*
 * Pins where extracted decisions and action items land in a Markdown summary, and what is logged
 * when they are left out. The fixture passes insights, summary text and a template to place() and
 * compares the whole returned text, so blank lines and line ends count as well. A block replaces
 * the section it belongs to; if that section is missing, it is inserted at a position worked out
 * from the template or at the end of the summary's body. Code fences, other level-2 sections and
 * the model's remaining text must come through intact. The last tests call the single steps
 * directly: finding the body, the end of a section, the title index and the rendering.
 */
#include "structured_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/structured_insights.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_output_validator.h"

namespace klovi::summarize {
namespace {

using structured::StructuredActionItem;
using structured::StructuredConfidence;
using structured::StructuredDecision;
using structured::StructuredInsights;
using templates::NoteTemplate;
using templates::TemplateFill;
using templates::TemplateSection;

// An em dash as UTF-8 bytes, joined to its neighbours by literal concatenation. It needs a literal
// of its own because a hex escape swallows any hex digits that follow it.
#define EM "\xE2\x80\x94"
// The rendered block with its default heading and no line feed at the end; the expected texts add
// the blank lines around it themselves.
constexpr std::string_view kDecisions = "### Decisions\n- Ship it " EM " _\"ship it\"_";
// Differs from the next constant by one letter, "Items" against "items". The standard summary uses
// this spelling, while a block without a template section gets the other.
constexpr std::string_view kActionItemsStandard =
    "### Action Items\n- [ ] Write notes " EM " _\"write notes\"_";
constexpr std::string_view kActionItemsDefault =
    "### Action items\n- [ ] Write notes " EM " _\"write notes\"_";

// One item of each kind, with the optional fields left empty, so a rendered line holds just the
// text and its quote. The decision's confidence does not show in the output.
StructuredInsights both() {
  StructuredInsights insights;
  insights.decisions = {
      StructuredDecision{"Ship it", StructuredConfidence::high, {{"ship it", {}, {}}}}};
  insights.actionItems = {
      StructuredActionItem{"Write notes", std::nullopt, std::nullopt, {{"write notes", {}, {}}}}};
  return insights;
}

StructuredInsights decisionsOnly() {
  StructuredInsights insights = both();
  insights.actionItems.clear();
  return insights;
}

NoteTemplate custom(std::vector<TemplateSection> sections) {
  NoteTemplate noteTemplate;
  noteTemplate.id = "user.custom";
  noteTemplate.name = "Custom";
  noteTemplate.sections = std::move(sections);
  return noteTemplate;
}

// A section with a fill is a site that extracted items are placed in. Without one it is an
// ordinary section, and if its heading names a topic it keeps that topic's block out.
TemplateSection section(std::string heading, std::optional<TemplateFill> fill = std::nullopt) {
  return TemplateSection(std::move(heading), std::nullopt, false, fill);
}

// Needed because std::string has no operator+ for a string_view before C++26.
std::string s(std::string_view a) { return std::string(a); }

class StructuredPlacementTest : public testing::Test {
 protected:
  std::string place(const StructuredInsights& insights, std::string_view summary,
                    const NoteTemplate& noteTemplate, bool standardShaped) {
    return StructuredPlacement::place(insights, summary, noteTemplate, standardShaped,
                                      [this](std::string_view line) { log_.emplace_back(line); });
  }
  std::string placeStandard(const StructuredInsights& insights, std::string_view summary) {
    return place(insights, summary, templates::BuiltinTemplates::standard(), true);
  }

  // Grows with each call to place(). A test that runs more than one placement and checks the log
  // has to clear it in between.
  std::vector<std::string> log_;
};

// The CRLF line ends and the trailing blank lines must survive, which shows that the text is
// returned as it came and not split and joined again. Where a block is placed, the final line feed
// is lost.
TEST_F(StructuredPlacementTest, NothingToPlaceReturnsTheTextByteForByte) {
  const std::string summary = "## Summary\r\n### Decisions\r\n- model bullet\r\n\r\n";
  EXPECT_EQ(placeStandard(StructuredInsights(), summary), summary);
  EXPECT_EQ(log_, (std::vector<std::string>{"[structured] decisions: nothing extracted " EM
                                            " the summary's own section stands",
                                            "[structured] action_items: nothing extracted " EM
                                            " the summary's own section stands"}));

  // The same empty insights log nothing here: the two lines are written for a standard-shaped
  // summary, not for this custom template.
  log_.clear();
  EXPECT_EQ(place(StructuredInsights(), summary, custom({section("Overview")}), false), summary);
  EXPECT_TRUE(log_.empty());
  // Without a sink the same run just writes nothing.
  EXPECT_EQ(StructuredPlacement::place(StructuredInsights(), summary,
                                       templates::BuiltinTemplates::standard(), true, LogSink()),
            summary);
}

// The model's headings and bullets both go, and the new block stands in the same spot. The model
// put no blank line between its two sections, but the result has one around each block. A
// replacement that works logs nothing.
TEST_F(StructuredPlacementTest, StandardSectionsAreReplacedWhereTheModelWroteThem) {
  const std::string summary =
      "## Summary\nTL;DR.\n\n### Decisions\n- model bullet\n### Action Items\n- model task\n\n"
      "### Notable Quotes\n- \"q\"";
  EXPECT_EQ(placeStandard(both(), summary), "## Summary\nTL;DR.\n\n" + s(kDecisions) + "\n\n" +
                                                s(kActionItemsStandard) +
                                                "\n\n### Notable Quotes\n- \"q\"");
  EXPECT_TRUE(log_.empty());
}

// Action items replace the model's section in place. Decisions have none to replace, so they go to
// the end of the body, after Open Questions, and the sections already there are not reordered.
TEST_F(StructuredPlacementTest, MissingStandardSectionIsAppendedAfterTheOthers) {
  const std::string summary =
      "## Summary\nTL;DR: x\n### Action Items\n- a\n### Open Questions\n- q?";
  EXPECT_EQ(placeStandard(both(), summary), "## Summary\nTL;DR: x\n\n" + s(kActionItemsStandard) +
                                                "\n\n### Open Questions\n- q?\n\n" + s(kDecisions));
}

TEST_F(StructuredPlacementTest, AppendedBlocksStayInsideTheSummaryBody) {
  struct Case {
    std::string summary;
    std::string expected;
  };
  // The insertion point is the end of the body and not the end of the text, so a following "##
  // Transcript" stays behind the block. Trailing line feeds are dropped in the result, as the
  // first and last rows show.
  const Case cases[] = {
      // No "## Summary": the whole text is the body.
      {"Just a paragraph.\n", "Just a paragraph.\n\n" + s(kDecisions)},
      // Another level-2 section follows: the block goes before its heading.
      {"## Summary\nBody\n## Transcript\ntext",
       "## Summary\nBody\n\n" + s(kDecisions) + "\n\n## Transcript\ntext"},
      // Trailing spaces after the anchor still make it the anchor.
      {"Preamble\n## Summary \t\nBody\n## Next\n",
       "Preamble\n## Summary \t\nBody\n\n" + s(kDecisions) + "\n\n## Next"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeStandard(decisionsOnly(), c.summary), c.expected) << c.summary;
  }
}

TEST_F(StructuredPlacementTest, FencedBlocksAreNeitherMatchedNorEntered) {
  struct Case {
    std::string summary;
    std::string expected;
  };
  // An unclosed fence runs to the end of the text, so a block added after it would be shown as
  // code; it goes above the opening fence instead. In the last row replacing the section would cut
  // into the fence, so the old section is kept and the new block is added as a second "###
  // Decisions".
  const Case cases[] = {
      // A heading inside a closed fence is not the model's section.
      {"## Summary\nIntro\n```md\n### Decisions\n```",
       "## Summary\nIntro\n```md\n### Decisions\n```\n\n" + s(kDecisions)},
      // The end of the body lies in an unclosed fence: insert above it.
      {"## Summary\nIntro\n```\ncode", "## Summary\nIntro\n\n" + s(kDecisions) + "\n\n```\ncode"},
      // The section to replace ends inside an unclosed fence: it stays.
      {"## Summary\n### Decisions\n- old\n```\nunclosed",
       "## Summary\n### Decisions\n- old\n\n" + s(kDecisions) + "\n\n```\nunclosed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeStandard(decisionsOnly(), c.summary), c.expected) << c.summary;
  }
}

// The model's "### outcomes" matches the template's "Outcomes" without regard to case, and the
// written heading takes the template's spelling. The log is not checked here.
TEST_F(StructuredPlacementTest, TemplateSiteReplacesItsSectionWhateverTheCase) {
  const NoteTemplate noteTemplate =
      custom({section("Overview"), section("Outcomes", TemplateFill::decisions)});
  EXPECT_EQ(place(decisionsOnly(), "## Summary\n### Overview\nO\n### outcomes\n- model\n",
                  noteTemplate, false),
            "## Summary\n### Overview\nO\n\n### Outcomes\n- Ship it " EM " _\"ship it\"_");
}

// "Next steps" is missing, but "Risks", which follows it in the template, was written, so the
// block goes right before that heading. "Outcomes" has no later neighbour and lands after "Risks",
// at the end of the body.
TEST_F(StructuredPlacementTest, MissingTemplateSiteIsAnchoredByItsNeighbours) {
  const NoteTemplate noteTemplate =
      custom({section("Overview"), section("Next steps", TemplateFill::actionItems),
              section("Risks"), section("Outcomes", TemplateFill::decisions)});
  EXPECT_EQ(place(both(), "## Summary\n### Overview\nO\n### Risks\nR", noteTemplate, false),
            "## Summary\n### Overview\nO\n\n### Next steps\n- [ ] Write notes " EM
            " _\"write notes\"_\n\n### Risks\nR\n\n### Outcomes\n- Ship it " EM " _\"ship it\"_");
}

TEST_F(StructuredPlacementTest, BlocksOnOneLineFollowTierThenTemplateOrder) {
  // Neither site exists in the summary, so both blocks fall on the same line. The template lists
  // Tasks first, and that order decides, not the order of the fields in the insights.
  const NoteTemplate templateOrder = custom(
      {section("Tasks", TemplateFill::actionItems), section("Outcomes", TemplateFill::decisions)});
  EXPECT_EQ(place(both(), "## Summary\nJust text", templateOrder, false),
            "## Summary\nJust text\n\n### Tasks\n- [ ] Write notes " EM
            " _\"write notes\"_\n\n### Outcomes\n- Ship it " EM " _\"ship it\"_");

  // Decisions have no site in this template, so they are appended under the default heading.
  // Blocks that have a site come before such appended ones.
  const NoteTemplate siteFirst =
      custom({section("A"), section("B"), section("Tasks", TemplateFill::actionItems)});
  EXPECT_EQ(place(both(), "## Summary\nJust text", siteFirst, false),
            "## Summary\nJust text\n\n### Tasks\n- [ ] Write notes " EM " _\"write notes\"_\n\n" +
                s(kDecisions));
}

// The template's own "Decisions" section has no fill, which leaves that topic to the model. Its
// bullet stays, the extracted decisions are not written a second time, and one line tells why.
// Action items have no such section and are appended under the default heading.
TEST_F(StructuredPlacementTest, UnfilledTemplateSectionOnTheTopicSuppressesRendering) {
  const NoteTemplate noteTemplate = custom({section("Overview"), section("Decisions")});
  EXPECT_EQ(
      place(both(), "## Summary\n### Overview\nText\n### Decisions\n- model", noteTemplate, false),
      "## Summary\n### Overview\nText\n### Decisions\n- model\n\n" + s(kActionItemsDefault));
  EXPECT_EQ(log_, std::vector<std::string>{"[structured] decisions: the summary already has a "
                                           "section for this topic " EM
                                           " rendering suppressed (the slot still carries the "
                                           "data)"});
}

TEST(StructuredPlacementStepsTest, SummaryRangeAndSectionEnd) {
  const std::vector<std::string> lines = {"x", "## Summary", "a", "### H", "b", "## Other", "c"};
  EXPECT_EQ(StructuredPlacement::summaryRange(lines), (StructuredPlacement::LineRange{2, 5}));
  // The anchor has to match the whole heading. "## Summaryx" does not, so the range covers both
  // lines.
  EXPECT_EQ(StructuredPlacement::summaryRange({"a", "## Summaryx"}),
            (StructuredPlacement::LineRange{0, 2}));
  // The list names only the heading at 3, yet the section stops at the level-2 heading at 5. In
  // the next two checks it ends at the next listed heading, or at the line count when there is
  // none.
  EXPECT_EQ(StructuredPlacement::sectionEnd(3, lines, {3}), 5u);
  EXPECT_EQ(StructuredPlacement::sectionEnd(0, {"### A", "b", "### C"}, {0, 2}), 2u);
  EXPECT_EQ(StructuredPlacement::sectionEnd(0, {"### A", "b"}, {0}), 2u);

  const std::vector<std::string> titled = {"### Dup", "### dup", "###  ", "## Summary", "### In"};
  const auto scan = templates::TemplateOutputValidator::scan(titled);
  // Titles are lowercased, the first of two equal ones wins, so "dup" maps to 0 and not 1, and a
  // heading with no text gets no entry.
  EXPECT_EQ(StructuredPlacement::titleIndex(scan, {0, 3}),
            (std::map<std::string, std::size_t>{{"dup", 0}}));
  EXPECT_EQ(StructuredPlacement::titleIndex(scan, {4, 5}),
            (std::map<std::string, std::size_t>{{"in", 4}}));
}

TEST(StructuredPlacementStepsTest, RenderUsesDefaultHeadingAndDropsLineFeeds) {
  // With no heading given, the fill's default one is used. The expected blocks end without a line
  // feed.
  EXPECT_EQ(StructuredPlacement::render(TemplateFill::decisions, both(), std::nullopt),
            s(kDecisions));
  EXPECT_EQ(StructuredPlacement::render(TemplateFill::actionItems, both(), "Todo"),
            "### Todo\n- [ ] Write notes " EM " _\"write notes\"_");
  EXPECT_EQ(StructuredPlacement::render(TemplateFill::actionItems, decisionsOnly(), "Todo"),
            std::nullopt);
}

}  // namespace
}  // namespace klovi::summarize
