/*
 * Pins down which summary outputs a note template accepts and which violations the others produce.
 * Empty output yields a single violation and the no-content sentence passes outright. Other text
 * is held to the "## Summary" anchor, one level-2 heading and the required level-3 sections, and
 * is reported in that order. The scan tests work one step lower, on the lines and block openers
 * that decide whether a heading is prose or sits inside a fence or HTML block.
 */
#include "klovi/templates/template_output_validator.h"

#include <gtest/gtest.h>

#include "klovi/templates/builtin_templates.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

using testing::makeTemplate;
using V = TemplateOutputViolation;
namespace TOV = TemplateOutputValidator;

// Makes the given headings required and adds one section that is not. No output in these tests
// carries "Optional", so a validator that demanded it would break the expected lists.
NoteTemplate requiring(std::vector<std::string> headings) {
  std::vector<TemplateSection> sections;
  for (std::string& h : headings) sections.emplace_back(std::move(h), std::nullopt, true);
  sections.emplace_back("Optional", std::nullopt, false);
  return makeTemplate("req", std::move(sections));
}

TEST(TemplateOutputValidatorTest, EmptyAndSentinelOutputs) {
  const NoteTemplate t = requiring({"Decisions"});
  // Whitespace alone counts as empty, and that violation stands alone: the absent anchor and the
  // absent "Decisions" are not added.
  EXPECT_EQ(TOV::validate(" \n\t\r\n  \n", t), (std::vector<V>{V::empty()}));
  EXPECT_EQ(TOV::validate("", t), (std::vector<V>{V::empty()}));
  EXPECT_TRUE(TOV::isValid("\n\n_No substantive content detected._\n\n", t));
  // The sentinel counts only when nothing but line breaks surrounds it. One further line makes
  // this ordinary text, which fails both the anchor and the section rule.
  EXPECT_EQ(TOV::validate("_No substantive content detected._\nmore", t),
            (std::vector<V>{V::missingSummaryAnchor(), V::missingRequiredSection("Decisions")}));
}

TEST(TemplateOutputValidatorTest, AnchorRule) {
  const NoteTemplate t = makeTemplate("none", {TemplateSection("Notes")});
  struct Case {
    const char* output;
    std::vector<V> expected;
  };
  // Blank lines before the anchor and whitespace after it are tolerated; indentation, other letter
  // case or another level is not. The first level-2 heading is exempt from the extra-heading rule
  // whatever it says, so "## Overview" followed by "## Summary" reports the missing anchor and
  // then the second heading. "##Tight" passes because a heading needs a space after its marks.
  const Case cases[] = {
      {"## Summary  \n- a", {}},
      {"\n \t\n## Summary\t\n- a", {}},
      {"\u00A0\n## Summary\n- a", {}},
      {" ## Summary\n- a", {V::missingSummaryAnchor()}},
      {"## summary\n- a", {V::missingSummaryAnchor()}},
      {"# Summary\n- a", {V::missingSummaryAnchor()}},
      {"## Overview\n## Summary\n",
       {V::missingSummaryAnchor(), V::extraLevelTwoHeading("## Summary")}},
      {"## Summary\n- a\n## Summary \t", {V::extraLevelTwoHeading("## Summary")}},
      {"## Summary\r\n- a\r\n## Extra\r\n", {V::extraLevelTwoHeading("## Extra")}},
      {"## Summary\r- a\r## Extra\r", {V::extraLevelTwoHeading("## Extra")}},
      {"## Summary\n##Tight\n### Deeper\n", {}},
      // The level-2 rule reads raw lines, code fences included.
      {"## Summary\n```\n## inside a fence\n```\n", {V::extraLevelTwoHeading("## inside a fence")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TOV::validate(c.output, t), c.expected) << c.output;
  }
}

TEST(TemplateOutputValidatorTest, RequiredSectionsFoundOnlyAsLevelThreeProseHeadings) {
  const NoteTemplate t = requiring({"Action Items"});
  struct Case {
    const char* body;
    bool found;
  };
  // Matching ignores letter case and the width of inner gaps, and allows three spaces of indent
  // but not four. A fence closes only on its own character, at least as long as the opener and
  // with nothing but whitespace behind it: four backticks survive a line of three but end at five.
  // A div block lasts until a blank line and a pre block until its closing tag in any letter case,
  // while a span opens no block.
  const Case cases[] = {
      {"### action items", true},
      {"###   Action    Items  ", true},
      {"   ### ACTION ITEMS", true},
      {"### Action Items:", false},
      {"#### Action Items", false},
      {"    ### Action Items", false},
      {"\t### Action Items", false},
      {"```\n### Action Items\n```", false},
      {"<div>\n### Action Items\n\n", false},
      {"<div>\n\n### Action Items", true},
      {"<span>\n### Action Items", true},
      {"</details>\n### Action Items\n\n", false},
      {"<PRE class=x>\n### Action Items\n</Pre>\n### Other", false},
      {"<pre>\n</PRE>\n### Action Items", true},
      {"<!-- note -->\n### Action Items", true},
      {"<?php\n### Action Items\n?>", false},
      {"<?php\nx\n?>\n### Action Items", true},
      {"<![CDATA[\n### Action Items\n]]>", false},
      {"<!DOCTYPE\n### Action Items\n>", false},
      {"````\n### Action Items\n```\n", false},
      {"````\n```\n`````\n### Action Items", true},
      {"````\n~~~~\n### Action Items\n", false},
      {"````\n```` trailing words\n### Action Items", false},
      {"~~~\n### Action Items\n   ~~~  \n", false},
      {"~~~\n~~~\n### Action Items", true},
      {"    ~~~\n### Action Items", true},  // indented code, no fence
  };
  for (const Case& c : cases) {
    // The anchor line goes in front so that a missing section is the only thing that can make
    // isValid false.
    const std::string output = std::string("## Summary\n") + c.body + "\n";
    const bool ok = TOV::isValid(output, t);
    EXPECT_EQ(ok, c.found) << c.body;
  }
}

TEST(TemplateOutputValidatorTest, ViolationsComeInOrderWithDescriptions) {
  // Required headings are folded to one line first: the second is reported as "Next Steps", and
  // the tab folds to nothing and is not demanded. "## A" uses up the one permitted level-2
  // heading, which leaves "## B" as the extra.
  const NoteTemplate t = requiring({"TL;DR", "  Next \n Steps ", "\t"});
  const std::vector<V> got = TOV::validate("intro\n## A\n## B\n### tl;dr\n", t);
  ASSERT_EQ(got, (std::vector<V>{V::missingSummaryAnchor(), V::extraLevelTwoHeading("## B"),
                                 V::missingRequiredSection("Next Steps")}));
  EXPECT_EQ(got[0].description(), "output does not begin with the \"## Summary\" heading");
  EXPECT_EQ(got[1].description(), "output contains a second level-2 heading: \"## B\"");
  EXPECT_EQ(got[2].description(), "required section \"Next Steps\" is missing");
  EXPECT_EQ(V::empty().description(), "output is empty");
}

TEST(TemplateOutputValidatorTest, BuiltinMinutesAcceptsACompleteSummary) {
  const std::string output =
      "## Summary\n\n### TL;DR\n- Pilot went well.\n\n### Decisions\n- Ship CSV in June.\n\n"
      "### Action Items\n- [ ] Me \u2014 write spec by Wednesday\n";
  EXPECT_TRUE(TOV::isValid(output, BuiltinTemplates::meetingMinutes()));
  EXPECT_EQ(TOV::validate("## Summary\n### TL;DR\n- x\n", BuiltinTemplates::meetingMinutes()),
            (std::vector<V>{V::missingRequiredSection("Decisions"),
                            V::missingRequiredSection("Action Items")}));
}

// Entry i names the line that opened the block still in force when line i is reached, and one more
// entry gives the state after the last line. An opener's own entry is therefore empty, while its
// closing line still points back to it.
TEST(TemplateOutputScanTest, OpenedByRecordsBlockOpeners) {
  using Opt = std::optional<std::size_t>;
  EXPECT_EQ(TOV::scan({}).openedBy, (std::vector<Opt>{std::nullopt}));
  EXPECT_TRUE(TOV::scan({}).headings.empty());

  const TOV::OutputScan div = TOV::scan({"<div>", "### hidden", "", "### shown"});
  EXPECT_EQ(div.openedBy, (std::vector<Opt>{std::nullopt, 0u, 0u, std::nullopt, std::nullopt}));
  EXPECT_EQ(div.headings, (std::vector<TOV::SectionHeading>{{3, "shown"}}));

  const TOV::OutputScan fence = TOV::scan({"text", "```", "### a", "```", "### b", "~~~~", "x"});
  EXPECT_EQ(fence.openedBy, (std::vector<Opt>{std::nullopt, std::nullopt, 1u, 1u, std::nullopt,
                                              std::nullopt, 5u, 5u}));
  EXPECT_EQ(fence.headings, (std::vector<TOV::SectionHeading>{{4, "b"}}));
}

TEST(TemplateOutputScanTest, NormalizedLinesAndHeadingText) {
  EXPECT_EQ(TOV::normalizedLines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(TOV::normalizedLines("a\r\nb\rc\n"), (std::vector<std::string>{"a", "b", "c", ""}));
  EXPECT_EQ(TOV::sectionHeadings("### \t Two   words \r\n### \n"),
            (std::vector<TOV::SectionHeading>{{0, "Two words"}, {1, ""}}));
  EXPECT_EQ(TOV::blockLevelHTMLTags().size(), 62u);
  EXPECT_EQ(TOV::blockLevelHTMLTags().count("search"), 1u);
  EXPECT_EQ(TOV::blockLevelHTMLTags().count("source"), 0u);
}

TEST(TemplateOutputScanTest, HostileMarkupNeverCrashes) {
  // These reach scan as ready-made lines, with no splitting before it. The last one passes its
  // length because the constructor without it would stop at the leading NUL and give an empty
  // string.
  const std::vector<std::string> hostile = {"<",
                                            "<!",
                                            "<!-",
                                            "<!--",
                                            "<?",
                                            "</",
                                            "<\u0301div",
                                            "<div\u0301>",
                                            "<\xFF\xFE>",
                                            "```",
                                            std::string(10000, '`'),
                                            "<!\u00E9",
                                            std::string("\0### x", 6)};
  const TOV::OutputScan result = TOV::scan(hostile);
  EXPECT_EQ(result.openedBy.size(), hostile.size() + 1);
}

}  // namespace
}  // namespace klovi::templates
