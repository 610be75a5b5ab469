// Template drafts: the problem list field by field and in order, the text
// views the editor binds to, the copy name, and the template a draft
// becomes.
#include "klovi/app/templates/template_draft.h"

#include <gtest/gtest.h>

#include "klovi/templates/builtin_templates.h"

namespace klovi::app {
namespace {

using Kind = TemplateField::Kind;
using templates::TemplateSection;

// The default Summary section keeps the draft free of section problems, so a test that passes just
// a name sees what the name alone causes.
TemplateDraft draftNamed(std::string name,
                         std::vector<TemplateSection> sections = {TemplateSection("Summary")}) {
  return TemplateDraft(std::nullopt, std::move(name), std::nullopt, std::move(sections), {});
}

TemplateFieldProblem problem(TemplateField field, std::string message) {
  return {field, std::move(message)};
}

TEST(TemplateDraftTest, AnEmptyNewDraftNeedsANameAndASection) {
  // The whole list is compared, not just its members: the name's problem has to come before the
  // sections' problem, whatever order the checks run in.
  EXPECT_EQ(draftNamed("", {}).problems(),
            (TemplateFieldProblems{
                problem(TemplateField::of(Kind::name), "Give the template a name."),
                problem(TemplateField::of(Kind::sections), "Add at least one section.")}));
  // Spaces around a name are not a problem in themselves; they are left out before the name is
  // judged.
  EXPECT_TRUE(draftNamed("  Weekly sync  ").problems().empty());
}

TEST(TemplateDraftTest, NamesAreMeasuredInScalarsWithoutTheirSpaces) {
  // The second case has 68 characters as typed and 64 once its outer spaces and line feed are
  // gone, so it passes. The flag adds two to the count: 62 + 2 = 64 fits and 63 + 2 = 65 does not.
  // A line feed at the end is trimmed away, but one inside the name is refused.
  const struct {
    std::string name;
    std::vector<std::string> messages;
  } cases[] = {
      {std::string(64, 'n'), {}},
      {"  " + std::string(64, 'n') + " \n", {}},
      {std::string(65, 'n'), {"Names are limited to 64 characters."}},
      // A flag is one character of two scalars.
      {std::string(62, 'n') + "\U0001F1F3\U0001F1F4", {}},
      {std::string(63, 'n') + "\U0001F1F3\U0001F1F4", {"Names are limited to 64 characters."}},
      {"Weekly\tsync", {"Names can't contain line breaks or control characters."}},
      {"Weekly\nsync", {"Names can't contain line breaks or control characters."}},
  };
  for (const auto& c : cases) {
    // messagesFor picks out the messages of one field, so the cases state nothing about problems
    // of other fields.
    EXPECT_EQ(messagesFor(draftNamed(c.name).problems(), TemplateField::of(Kind::name)), c.messages)
        << c.name;
  }
}

TEST(TemplateDraftTest, SectionHeadingsMustBeFilledDistinctAndShort) {
  // Indexes count from 0. Sections 0 and 1 collide although case and inner spacing differ, and the
  // later one carries the problem. Sections 3 and 4 are each one character over their cap (65
  // against 64, 241 against 240). Section 5 has a hint of spaces, which is no problem at all.
  auto draft = draftNamed("T", {TemplateSection("Action Items"), TemplateSection("action  items"),
                                TemplateSection("   "), TemplateSection(std::string(65, 'h')),
                                TemplateSection("Notes", std::string(241, 'x')),
                                TemplateSection("Blank hint", std::string("   "))});
  EXPECT_EQ(draft.problems(),
            (TemplateFieldProblems{
                problem(TemplateField::heading(1), "Another section already uses this heading."),
                problem(TemplateField::heading(2), "Section headings can't be empty."),
                problem(TemplateField::heading(3), "Headings are limited to 64 characters."),
                problem(TemplateField::hint(4), "Hints are limited to 240 characters.")}));
  // The blank heading stays in the template; the blank hint becomes none.
  const auto t = draft.asTemplate("t", std::nullopt);
  // Converting drops no section, not even the one with a blank heading, so section indexes mean
  // the same in the draft and in the template.
  ASSERT_EQ(t.sections.size(), 6u);
  EXPECT_EQ(t.sections[2].heading, "");
  EXPECT_EQ(t.sections[5].hint, std::nullopt);
  // The id joins the field, its section index and the message. The 3 is the place in the problem
  // list, while the 4 inside the id is the section.
  EXPECT_EQ(draft.problems()[3].id(), "sectionHint(4)-Hints are limited to 240 characters.");
}

TEST(TemplateDraftTest, ThirteenSectionsGiveOneProblemAndEverySectionIsStillChecked) {
  std::vector<TemplateSection> sections;
  // The headings run from S0 to S12, thirteen sections against a cap of twelve.
  for (int i = 0; i < 13; ++i) sections.emplace_back("S" + std::to_string(i));
  // Repeats S0 in another case at index 12, the first section past the cap. Its problem shows up
  // only if checking goes on beyond the twelfth section.
  sections[12].heading = "s0";
  EXPECT_EQ(
      draftNamed("T", sections).problems(),
      (TemplateFieldProblems{
          problem(TemplateField::of(Kind::sections), "A template can have at most 12 sections."),
          problem(TemplateField::heading(12), "Another section already uses this heading.")}));
}

TEST(TemplateDraftTest, StyleListsDropBlankLinesBeforeTheyAreCounted) {
  auto draft = draftNamed("T");
  std::string terms;
  // Each pass adds three lines: a term, an empty line and a line of spaces. The stored list is
  // therefore far longer than 32, and the draft passes only because blank lines are not counted.
  for (int i = 0; i < 32; ++i) terms += "term" + std::to_string(i) + "\n\n  \n";
  draft.setTerminologyText(terms);
  EXPECT_TRUE(draft.problems().empty());
  EXPECT_EQ(draft.asTemplate("t", std::nullopt).style.terminology.size(), 32u);

  // The text already ends in a line feed, so the addition becomes a line of its own and the 33rd
  // term that counts.
  draft.setTerminologyText(terms + "one more");
  // Both phrases are over 64 characters, yet one message is expected: a list reports its length
  // rule once, not once per entry.
  draft.setBannedPhrasesText(std::string(65, 'b') + "\n" + std::string(70, 'c'));
  draft.setToneText(std::string(301, 't'));
  // The stored list still holds the blank lines, so entries 0 and 3 are the first two terms.
  // Overwriting them leaves the count at 33, which lets the count rule and the length rule fail
  // together.
  draft.style.terminology[0] = std::string(81, 'a');
  draft.style.terminology[3] = std::string(90, 'a');
  EXPECT_EQ(
      draft.problems(),
      (TemplateFieldProblems{
          problem(TemplateField::of(Kind::tone), "Tone is limited to 300 characters."),
          problem(TemplateField::of(Kind::terminology), "At most 32 preferred terms."),
          problem(TemplateField::of(Kind::terminology), "Each term is limited to 80 characters."),
          problem(TemplateField::of(Kind::bannedPhrases),
                  "Each phrase is limited to 64 characters.")}));
}

TEST(TemplateDraftTest, TheTextViewsKeepWhatWasTypedAndABlankToneIsNone) {
  auto draft = draftNamed("T");
  draft.setToneText("   ");
  // A blank tone turns into none as soon as it is set, while a filled one keeps its outer spaces
  // until the draft is converted.
  EXPECT_EQ(draft.style.tone, std::nullopt);
  EXPECT_EQ(draft.toneText(), "");
  draft.setToneText(" warm ");
  EXPECT_EQ(draft.style.tone, " warm ");
  draft.setTerminologyText("a\n\n b ");
  // Splitting keeps empty lines and outer spaces, so joining the list gives back exactly the typed
  // text. Tidying at this point would change the editor's text under the user's hands.
  EXPECT_EQ(draft.style.terminology, (std::vector<std::string>{"a", "", " b "}));
  EXPECT_EQ(draft.terminologyText(), "a\n\n b ");
  draft.setBannedPhrasesText("");
  // Empty text splits into one empty line, not into an empty list. The conversion below is what
  // drops it.
  EXPECT_EQ(draft.style.bannedPhrases, std::vector<std::string>{""});

  const auto t = draft.asTemplate("t", 1700000000);
  // asTemplate does the tidying the setters leave out: it trims the tone and the entries and drops
  // the blank ones.
  EXPECT_EQ(t.style.tone, "warm");
  EXPECT_EQ(t.style.terminology, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(t.style.bannedPhrases.empty());
  EXPECT_EQ(t.updatedAt, 1700000000);
}

TEST(TemplateDraftTest, TheLibrarysRulesComeOnlyWhenEveryFieldPasses) {
  // Every cap at its limit: each field passes, the prompt they compose
  // does not.
  std::vector<TemplateSection> sections;
  // 62 letters and two digits make 64, the heading cap. Starting at 10 keeps the number two digits
  // wide, and the number keeps the headings distinct; a repeated heading would be a field problem
  // and hide the prompt's.
  for (int i = 0; i < 12; ++i) {
    sections.emplace_back(std::string(62, 'h') + std::to_string(10 + i), std::string(240, 'x'));
  }
  auto draft = draftNamed(std::string(64, 'n'), sections);
  draft.setToneText(std::string(300, 't'));
  // Terms come to 78 + 2 = 80 characters and phrases to 62 + 2 = 64, both at their caps. The lists
  // alone give 32 * 80 + 32 * 64 = 4608 characters. Headings (768), hints (2880) and tone (300)
  // bring the sum to 8556, already past the prompt's 8000.
  for (int i = 0; i < 32; ++i) {
    draft.style.terminology.push_back(std::string(78, 'a') + std::to_string(10 + i));
    draft.style.bannedPhrases.push_back(std::string(62, 'b') + std::to_string(10 + i));
  }
  const auto problems = draft.problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(messagesFor(problems, TemplateField::of(Kind::composedPrompt)),
            std::vector<std::string>{
                "This template's instructions are too long for the model (8000 characters max). "
                "Shorten the hints, tone, or the lists below."});
  // The prompt's problem belongs to a field of its own, so it must not turn up a second time among
  // the general messages.
  EXPECT_TRUE(unattributedMessages(problems).empty());

  // A draft whose id breaks the library's id rule: a general problem
  // without the template-id prefix.
  auto editing = draftNamed("T");
  // The fields themselves stay valid; otherwise the library's rules would not be consulted and the
  // list of general messages would be empty.
  editing.templateId = "builtin.mine";
  const auto general = unattributedMessages(editing.problems());
  ASSERT_FALSE(general.empty());
  EXPECT_FALSE(general[0].starts_with("template "));
}

TEST(TemplateDraftTest, ACopysNameStaysWithinSixtyFourScalars) {
  EXPECT_EQ(TemplateDraft::copyName("Standup"), "Standup copy");
  // The suffix takes five characters: 59 + 5 = 64 just fits. The 64-character name below is cut to
  // 59 first and so ends up with the same copy name.
  EXPECT_EQ(TemplateDraft::copyName(std::string(59, 'n')), std::string(59, 'n') + " copy");
  EXPECT_EQ(TemplateDraft::copyName(std::string(64, 'n')), std::string(59, 'n') + " copy");
}

TEST(TemplateDraftTest, EditingThenConvertingGivesTheTemplateBack) {
  auto source = templates::BuiltinTemplates::meetingMinutes();
  source.id = "minutes";
  source.updatedAt = 1700000000;
  const auto draft = TemplateDraft::editing(source);
  EXPECT_EQ(draft.templateId, "minutes");
  // The id and the time are arguments of the conversion, not taken from the draft, so they must
  // match the source's for the two templates to be equal.
  EXPECT_EQ(draft.asTemplate("minutes", 1700000000), source);

  // A copy has no id of its own and records the source's id in basedOn. Its name comes from
  // copyName unless the caller passes one, as the last check does.
  const auto copy = TemplateDraft::duplicating(templates::BuiltinTemplates::meetingMinutes());
  EXPECT_EQ(copy.templateId, std::nullopt);
  EXPECT_EQ(copy.name, "Meeting minutes copy");
  EXPECT_EQ(copy.basedOn, "builtin.meeting-minutes");
  EXPECT_EQ(TemplateDraft::duplicating(source, "Mine").name, "Mine");
}

}  // namespace
}  // namespace klovi::app
