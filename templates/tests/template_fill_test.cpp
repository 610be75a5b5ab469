/*
 * Fixes how a template section names the kind of content that fills it. The tests start with the
 * raw and alias spellings of the kinds and with headings that claim one. They go on to the plan,
 * which gives a kind to at most one section of a template and lists the declarations it could not
 * use. The last group checks how a section carries a fill value it does not know, what clears it
 * and when it counts for equality.
 */
#include "klovi/templates/template_fill.h"

#include <gtest/gtest.h>

#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_fill_plan.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

using testing::makeTemplate;

TEST(TemplateFillTest, RawValuesAreExactAndCaseSensitive) {
  EXPECT_EQ(templateFillFromRaw("decisions"), TemplateFill::decisions);
  EXPECT_EQ(templateFillFromRaw("action_items"), TemplateFill::actionItems);
  // Raw values are matched byte for byte, unlike alias headings: a capital, a hyphen for the
  // underscore or a leading space is already a miss.
  for (const char* other : {"Decisions", "action-items", "ACTION_ITEMS", "", " decisions"}) {
    EXPECT_EQ(templateFillFromRaw(other), std::nullopt) << other;
  }
  EXPECT_EQ(rawValue(TemplateFill::actionItems), "action_items");
}

TEST(TemplateFillTest, AliasKeysFoldSeparatorsSpacesAndCase) {
  EXPECT_EQ(aliasKeys(TemplateFill::decisions), (std::set<std::string>{"decisions"}));
  EXPECT_EQ(aliasKeys(TemplateFill::actionItems),
            (std::set<std::string>{"action items", "next steps", "todos", "to dos", "tasks",
                                   "follow ups"}));
  // Seven headings stand against the six keys above, so two of them differ only in something the
  // key folds away.
  EXPECT_EQ(aliasHeadings(TemplateFill::actionItems).size(), 7u);
  // Underscores and hyphens turn into spaces, runs of white space shrink to one space, the ends
  // are trimmed and the case is lowered.
  EXPECT_EQ(aliasKey("  Action_Items "), "action items");
  EXPECT_EQ(aliasKey("ACTION-ITEMS"), "action items");
  EXPECT_EQ(aliasKey("Action \t  Items"), "action items");
}

TEST(TemplateFillTest, ClaimsRecognisesAliasHeadingsOnly) {
  struct Case {
    TemplateFill fill;
    const char* heading;
    bool claimed;
  };
  const Case cases[] = {
      {TemplateFill::actionItems, "Next Steps", true},
      {TemplateFill::actionItems, "Next-Steps", true},
      {TemplateFill::actionItems, "To-Dos", true},
      {TemplateFill::actionItems, "todos", true},
      {TemplateFill::actionItems, "Follow ups", true},
      {TemplateFill::actionItems, "TASKS", true},
      {TemplateFill::actionItems, "Action Item", false},
      {TemplateFill::actionItems, "Follow\u2014ups", false},
      {TemplateFill::actionItems, "Next steps:", false},
      {TemplateFill::actionItems, "Decisions", false},
      {TemplateFill::decisions, "Decisions", true},
      {TemplateFill::decisions, "Decision", false},
      {TemplateFill::decisions, "Key decisions", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claims(c.fill, c.heading), c.claimed) << c.heading;
  }
  // With no headings there is nothing to claim a kind. In the next check one matching heading
  // among others is enough.
  EXPECT_FALSE(claimed(TemplateFill::decisions, {}));
  EXPECT_TRUE(claimed(TemplateFill::actionItems, {"Summary", "follow-ups"}));
}

TEST(TemplateFillPlanTest, EmptyTemplateHasEmptyPlan) {
  const TemplateFillPlan plan = makeTemplate("empty").fillPlan();
  EXPECT_TRUE(plan.fills.empty());
  EXPECT_TRUE(plan.degradedIndices.empty());
  EXPECT_TRUE(plan.unknownFills.empty());
  EXPECT_FALSE(plan.hasAnyFill());
  // A kind without a section gives nullopt, not 0, since 0 is a valid section index.
  EXPECT_EQ(plan.siteIndex(TemplateFill::decisions), std::nullopt);
  EXPECT_EQ(plan.siteIndex(TemplateFill::actionItems), std::nullopt);
}

TEST(TemplateFillPlanTest, BuiltinsPlaceFillsWhereDeclared) {
  const TemplateFillPlan minutes = BuiltinTemplates::meetingMinutes().fillPlan();
  // fills has one entry per section, with nullopt where none is declared. The positions returned
  // by siteIndex can therefore be used on the sections directly.
  EXPECT_EQ(minutes.fills, (std::vector<std::optional<TemplateFill>>{
                               std::nullopt, std::nullopt, TemplateFill::decisions,
                               TemplateFill::actionItems, std::nullopt, std::nullopt}));
  EXPECT_EQ(minutes.siteIndex(TemplateFill::decisions), 2u);
  EXPECT_EQ(minutes.siteIndex(TemplateFill::actionItems), 3u);
  EXPECT_EQ(minutes.declaredFills(),
            (std::vector<TemplateFill>{TemplateFill::decisions, TemplateFill::actionItems}));

  EXPECT_EQ(BuiltinTemplates::oneOnOne().fillPlan().siteIndex(TemplateFill::actionItems), 5u);
  for (const NoteTemplate& t : BuiltinTemplates::all()) {
    const TemplateFillPlan plan = t.fillPlan();
    EXPECT_TRUE(plan.degradedIndices.empty()) << t.id;
    EXPECT_TRUE(plan.unknownFills.empty()) << t.id;
    const bool declares = t.id == "builtin.meeting-minutes" || t.id == "builtin.one-on-one";
    // Compares against the expected flag for both outcomes, so a fill added to another built-in
    // fails here, and so does one removed from these two.
    EXPECT_EQ(plan.hasAnyFill(), declares) << t.id;
  }
}

TEST(TemplateFillPlanTest, SecondDeclarationAndBlankHeadingsDegrade) {
  const NoteTemplate twice = makeTemplate(
      "twice", {TemplateSection("Decisions A", std::nullopt, false, TemplateFill::decisions),
                TemplateSection("Decisions B", std::nullopt, false, TemplateFill::decisions)});
  const TemplateFillPlan plan = twice.fillPlan();
  // The first declaration wins: section 0 receives the kind, and section 1 is listed as degraded.
  EXPECT_EQ(plan.siteIndex(TemplateFill::decisions), 0u);
  EXPECT_EQ(plan.degradedIndices, (std::vector<std::size_t>{1}));

  // A blank heading cannot receive the kind, and does not use it up.
  const NoteTemplate blankFirst = makeTemplate(
      "blank", {TemplateSection("  ", std::nullopt, false, TemplateFill::actionItems),
                TemplateSection("Tasks", std::nullopt, false, TemplateFill::actionItems)});
  const TemplateFillPlan blankPlan = blankFirst.fillPlan();
  EXPECT_EQ(blankPlan.degradedIndices, (std::vector<std::size_t>{0}));
  EXPECT_EQ(blankPlan.siteIndex(TemplateFill::actionItems), 1u);
  // The blank section did declare a kind, but its entry reads nullopt because fills shows what a
  // section receives, not what it asked for.
  EXPECT_EQ(blankPlan.fills[0], std::nullopt);
}

TEST(TemplateFillPlanTest, UnknownFillIsListedAndIsNoDeclaration) {
  // The raw value "Decisions" has a capital, so it is not the known "decisions" and is carried as
  // unknown text. Neither that text nor the heading, which is an alias, counts as a declaration.
  // The later section becomes the site without being degraded.
  const NoteTemplate t = makeTemplate(
      "unknown",
      {TemplateSection::decoded("Decisions", std::nullopt, false, std::nullopt, "Decisions"),
       TemplateSection("Later", std::nullopt, false, TemplateFill::decisions)});
  const TemplateFillPlan plan = t.fillPlan();
  // Stops the test before element 0 is read from an empty list.
  ASSERT_EQ(plan.unknownFills.size(), 1u);
  EXPECT_EQ(plan.unknownFills[0].index, 0u);
  EXPECT_EQ(plan.unknownFills[0].raw, "Decisions");
  EXPECT_EQ(plan.siteIndex(TemplateFill::decisions), 1u);
  EXPECT_TRUE(plan.degradedIndices.empty());
}

TEST(TemplateFillPlanTest, ModelWrittenHeadingsSkipBlankOnes) {
  const NoteTemplate t = makeTemplate(
      "h", {TemplateSection("TL;DR"), TemplateSection("  "), TemplateSection(" Notes\n")});
  // Headings come back trimmed and blank ones are left out, so positions here are not section
  // indices: "Notes" is at 1 but is section 2.
  EXPECT_EQ(t.modelWrittenHeadings(), (std::vector<std::string>{"TL;DR", "Notes"}));
  EXPECT_TRUE(BuiltinTemplates::standard().modelWrittenHeadings().empty());
}

TEST(TemplateSectionTest, SettingFillsClearsUnknownFill) {
  TemplateSection section = TemplateSection::decoded("Notes", std::nullopt, false, std::nullopt,
                                                     std::string("summary_v2"));
  // The unknown text is still what would be written, so it survives until setFills is called.
  EXPECT_EQ(section.encodedFillRaw(), "summary_v2");
  section.setFills(std::nullopt);  // even assigning the value already held clears it
  EXPECT_EQ(section.unknownFill(), std::nullopt);
  EXPECT_EQ(section.encodedFillRaw(), std::nullopt);

  TemplateSection other = TemplateSection::decoded("Notes", std::nullopt, false, std::nullopt,
                                                   std::string("summary_v2"));
  other.setFills(TemplateFill::actionItems);
  EXPECT_EQ(other.unknownFill(), std::nullopt);
  // Once a known kind is set, its raw value takes the place of the unknown text.
  EXPECT_EQ(other.encodedFillRaw(), "action_items");

  // replacing() swaps the heading and the hint only. The required flag and the unknown fill carry
  // over, so editing a section's text does not lose a value this code cannot interpret.
  const TemplateSection replaced =
      TemplateSection::decoded("Old", "hint", true, std::nullopt, "keep.me")
          .replacing("New", std::nullopt);
  EXPECT_EQ(replaced.heading, "New");
  EXPECT_EQ(replaced.hint, std::nullopt);
  EXPECT_TRUE(replaced.required);
  EXPECT_EQ(replaced.unknownFill(), "keep.me");
}

TEST(TemplateSectionTest, EqualityComparesWhatIsWritten) {
  // The breadcrumb value compares equal to having no fill, and so does a value with a space in it
  // further down. The well-formed "future_kind" does make a difference.
  const TemplateSection numeric = TemplateSection::decoded(
      "H", "h", true, std::nullopt, std::string(TemplateSection::nonStringFillBreadcrumb));
  const TemplateSection absent("H", "h", true);
  EXPECT_EQ(numeric, absent);
  const TemplateSection spaced =
      TemplateSection::decoded("H", "h", true, std::nullopt, "has space");
  EXPECT_EQ(spaced, absent);
  const TemplateSection future =
      TemplateSection::decoded("H", "h", true, std::nullopt, "future_kind");
  EXPECT_NE(future, absent);
  // Canonically equivalent headings are equal.
  EXPECT_EQ(TemplateSection("caf\u00E9"), TemplateSection("cafe\u0301"));
}

}  // namespace
}  // namespace klovi::templates
