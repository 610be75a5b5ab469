/*
 * Pins the Markdown that decisions and action items turn into, down to the line feeds. Rendering
 * takes each item, looks for its first quote that holds a letter or digit, and drops the item when
 * there is none; a section left without items loses its heading too. Texts are folded to one line
 * and escaped on the way, while headings are folded but keep their Markdown. The cases call the
 * whole renderer as well as its section, line and suffix steps, since these treat missing evidence
 * differently. The bytes E2 80 94 in the expected strings are the em dash in UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "klovi/structured/structured_notes_renderer.h"

namespace klovi::structured {
namespace {

using R = StructuredNotesRenderer;

// Speaker and stamp default to absent, so a bare quote gives a suffix without parentheses.
StructuredEvidence quote(std::string text, std::optional<std::string> speaker = std::nullopt,
                         std::optional<std::string> stamp = std::nullopt) {
  return StructuredEvidence{std::move(text), std::move(speaker), std::move(stamp)};
}

StructuredDecision decision(std::string statement, StructuredConfidence confidence,
                            std::vector<StructuredEvidence> evidence) {
  return StructuredDecision{std::move(statement), confidence, std::move(evidence)};
}

StructuredActionItem item(std::string task, std::optional<std::string> owner,
                          std::optional<std::string> due,
                          std::vector<StructuredEvidence> evidence) {
  return StructuredActionItem{std::move(task), std::move(owner), std::move(due),
                              std::move(evidence)};
}

// The first decision's quote "?!" has no letter or digit, so the second one is shown together with
// its own stamp, 00:00:42 and not 00:01. The empty line stands between the sections, not after the
// last one.
TEST(StructuredNotesRendererTest, RendersBothSectionsSeparatedByOneEmptyLine) {
  StructuredInsights insights;
  insights.decisions = {
      decision("Ship Friday", StructuredConfidence::low,
               {quote("?!", "Ana", "00:01"), quote("we ship on friday", "Ana", "00:00:42")}),
      decision("Keep the name", StructuredConfidence::high, {quote("keep it")}),
  };
  insights.actionItems = {
      item("Write notes", "Bo", "next week", {quote("Bo writes", std::nullopt, "01:02")}),
  };
  EXPECT_EQ(
      R::render(insights),
      "### Decisions\n"
      "- Ship Friday _(tentative)_ \xE2\x80\x94 _\"we ship on friday\"_ (Ana, 00:00:42)\n"
      "- Keep the name \xE2\x80\x94 _\"keep it\"_\n"
      "\n"
      "### Action items\n"
      "- [ ] Write notes \xE2\x80\x94 **Bo**, next week \xE2\x80\x94 _\"Bo writes\"_ (01:02)\n");
}

// Having evidence is not enough: dots and blanks count as none.
TEST(StructuredNotesRendererTest, SectionsWithoutUsableEvidenceAreLeftOut) {
  StructuredInsights insights;
  EXPECT_EQ(R::render(insights), "");

  insights.decisions = {
      decision("No quote", StructuredConfidence::high, {}),
      decision("Dots", StructuredConfidence::high, {quote("... !!"), quote("  ")})};
  // A single section reports "nothing to show" as nullopt, which the full render turns into an
  // empty string.
  EXPECT_EQ(R::renderDecisions(insights.decisions, "Decisions"), std::nullopt);
  EXPECT_EQ(R::render(insights), "");

  // With the decisions gone the output starts directly at the second heading, without a leading
  // empty line.
  insights.actionItems = {item("Do", std::nullopt, std::nullopt, {quote("do 1 thing")}),
                          item("Skip", std::nullopt, std::nullopt, {quote("-- --")})};
  EXPECT_EQ(R::render(insights), "### Action items\n- [ ] Do \xE2\x80\x94 _\"do 1 thing\"_\n");
}

// Blanks and line ends fold to one space. A heading with nothing left after cleaning, including
// one made of control characters alone, falls back to the default. Long ones are cut: 70 letters
// become 64 plus an ellipsis, the bytes E2 80 A6.
TEST(StructuredNotesRendererTest, HeadingsAreCleanedButNotEscaped) {
  const std::vector<StructuredDecision> decisions = {
      decision("A", StructuredConfidence::medium, {quote("a")})};
  struct Case {
    std::string heading;
    std::string firstLine;
  };
  const Case cases[] = {
      {"", "### Decisions\n"},
      {"  \t ", "### Decisions\n"},
      {"\x01\x02", "### Decisions\n"},
      {"Key *calls* _made_", "### Key *calls* _made_\n"},
      {"Two\nlines\there", "### Two lines here\n"},
      {std::string(70, 'h'), "### " + std::string(64, 'h') + "\xE2\x80\xA6\n"},
  };
  for (const Case& c : cases) {
    auto rendered = R::renderDecisions(decisions, c.heading);
    ASSERT_TRUE(rendered.has_value());
    // Keeps the line feed in the comparison, so a heading that spilled onto a second line would
    // fail.
    EXPECT_EQ(rendered->substr(0, rendered->find('\n') + 1), c.firstLine) << c.heading;
  }
  auto actions = R::renderActionItems({item("T", std::nullopt, std::nullopt, {quote("t")})}, " ");
  ASSERT_TRUE(actions.has_value());
  EXPECT_EQ(*actions, "### Action items\n- [ ] T \xE2\x80\x94 _\"t\"_\n");
}

// Folding also trims both ends. The hash, bar, plus and minus signs are left unescaped, and an
// empty statement still yields a line as long as its quote is usable.
TEST(StructuredNotesRendererTest, ItemTextsAreFoldedAndEscaped) {
  struct Case {
    std::string statement;
    std::string rendered;
  };
  const Case cases[] = {
      {"*a* _b_ [c](d) <e> & f! ~g~ `h`", R"(\*a\* \_b\_ \[c\]\(d\) \<e\> \& f\! \~g\~ \`h\`)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"# not | a + heading - 1", "# not | a + heading - 1"},
      {"  spans\nseveral\r\n\tlines  ", "spans several lines"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto rendered =
        R::renderDecisions({decision(c.statement, StructuredConfidence::high, {quote("q 1")})}, "");
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(*rendered, "### Decisions\n- " + c.rendered + " \xE2\x80\x94 _\"q 1\"_\n")
        << c.statement;
  }
  // Speaker and stamp go through the same escaping as the quote, so the brackets in "[1]" gain
  // backslashes.
  EXPECT_EQ(R::evidenceSuffix({quote("a\n*b*", "Dr. <X>", "[1]")}),
            " \xE2\x80\x94 _\"a \\*b\\*\"_ (Dr. \\<X\\>, \\[1\\])");
}

// High and medium render alike, so the output does not tell them apart.
TEST(StructuredNotesRendererTest, TentativeMarkOnlyForLowConfidence) {
  struct Case {
    StructuredConfidence confidence;
    std::string line;
  };
  const Case cases[] = {
      {StructuredConfidence::high, "- S \xE2\x80\x94 _\"q\"_\n"},
      {StructuredConfidence::medium, "- S \xE2\x80\x94 _\"q\"_\n"},
      {StructuredConfidence::low, "- S _(tentative)_ \xE2\x80\x94 _\"q\"_\n"},
  };
  for (const Case& c : cases) {
    auto rendered = R::renderDecisions({decision("S", c.confidence, {quote("q")})}, "D");
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(*rendered, "### D\n" + c.line);
  }
}

// Owner and due text share one group after the dash: the owner is bold, a comma joins them when
// both are present, and the dash goes when both are missing. The last row has no evidence and
// still gives a line, because leaving such items out happens in the section step and not in the
// line step.
TEST(StructuredNotesRendererTest, ActionItemDetailsAndEvidenceSuffix) {
  struct Case {
    StructuredActionItem item;
    std::string line;
  };
  const Case cases[] = {
      {item("T", "Bo", "Monday", {quote("q")}),
       "- [ ] T \xE2\x80\x94 **Bo**, Monday \xE2\x80\x94 _\"q\"_\n"},
      {item("T", std::nullopt, "Monday", {quote("q")}),
       "- [ ] T \xE2\x80\x94 Monday \xE2\x80\x94 _\"q\"_\n"},
      {item("T", "Bo", std::nullopt, {quote("q")}),
       "- [ ] T \xE2\x80\x94 **Bo** \xE2\x80\x94 _\"q\"_\n"},
      {item("T", std::nullopt, std::nullopt, {quote("q")}), "- [ ] T \xE2\x80\x94 _\"q\"_\n"},
      {item("T", "a_b", std::nullopt, {}), "- [ ] T \xE2\x80\x94 **a\\_b**\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(R::actionItemLine(c.item), c.line);
}

// A usable quote need not be ASCII: accented letters and a CJK character count, while a dash with
// an exclamation mark does not. Speaker and stamp come from the chosen quote alone; in the fourth
// row "x" brings its stamp, and the speaker of "y" is not borrowed.
TEST(StructuredNotesRendererTest, OnlyTheFirstUsableQuoteIsShown) {
  struct Case {
    std::vector<StructuredEvidence> evidence;
    std::string suffix;
  };
  const Case cases[] = {
      {{}, ""},
      {{quote("...", "A", "00:01")}, ""},
      {{quote("first"), quote("second, longer", "B", "00:02")}, " \xE2\x80\x94 _\"first\"_"},
      {{quote("\xE2\x80\x94 !"), quote("x", std::nullopt, "00:03"), quote("y", "C")},
       " \xE2\x80\x94 _\"x\"_ (00:03)"},
      {{quote("\xC3\xA9t\xC3\xA9", "Zo\xC3\xAB")},
       " \xE2\x80\x94 _\"\xC3\xA9t\xC3\xA9\"_ (Zo\xC3\xAB)"},
      {{quote("\xE4\xB8\x89")}, " \xE2\x80\x94 _\"\xE4\xB8\x89\"_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R::evidenceSuffix(c.evidence), c.suffix);
    // Ties the two calls together: the suffix is empty exactly when no usable quote exists.
    EXPECT_EQ(R::firstUsableEvidence(c.evidence).has_value(), !c.suffix.empty());
  }
}

}  // namespace
}  // namespace klovi::structured
