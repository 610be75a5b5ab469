/*
 * Checks how an answer that repeats a template's own placeholder hints is cleaned. The tests go
 * from turning a line into a comparison key, through the helpers that shorten hints and read
 * headings, to the matcher built from a template. They end with strip, which removes matching
 * lines and repairs the sections around them. Each expected outcome pairs the remaining text with
 * the number of lines dropped.
 */
#include "klovi/templates/placeholder_echo.h"

#include <gtest/gtest.h>

#include "klovi/templates/builtin_templates.h"
#include "support/test_support.h"

namespace klovi::templates {
namespace {

namespace PE = PlaceholderEcho;
}  // namespace

namespace PlaceholderEcho {
// gtest finds this function by argument-dependent lookup, so it must sit in the namespace of
// Outcome. That is why the unnamed namespace is closed before it and reopened after it.
void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "{\"" << outcome.text << "\", " << outcome.dropped << "}";
}
}  // namespace PlaceholderEcho

namespace {
using testing::makeTemplate;

// Takes the matcher and the required headings from the same template, as the two must agree on
// what counts as an echo and which sections have to stay.
PE::Outcome stripFor(const NoteTemplate& t, const std::string& text) {
  return PE::strip(text, PE::matcher(t), PE::requiredHeadings(t));
}

TEST(PlaceholderEchoTest, KeysNormaliseMarksLabelsDashesAndPunctuation) {
  struct Case {
    const char* text;
    bool stripsLabel;
    const char* key;
  };
  // The first two rows differ only in stripsLabel: with it "Owner:" goes, without it the label
  // stays in the key. An em dash and a spaced hyphen both end up as a bare hyphen, so the next two
  // rows share "owner-task".
  const Case cases[] = {
      {"- [ ] **Owner:** Task, due Friday.", true, "task, due friday"},
      {"- [ ] **Owner:** Task, due Friday.", false, "owner: task, due friday"},
      {"- [ ] Owner \u2014 task", true, "owner-task"},
      {"1. [x] Owner - task", true, "owner-task"},
      {"\u2022 \u201CQuoted\u201D words ...", true, "quoted words"},
      {"**Label:**", true, "label"},  // the label stays when nothing follows it
      {"__Label__: rest !", true, "rest"},
      {"text , spaced ; marks \u2026", true, "text, spaced; marks"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PE::key(c.text, c.stripsLabel), c.key) << c.text;
  }
}

TEST(PlaceholderEchoTest, VariantMakersAndHeadingLines) {
  // Nested parentheses go as one unit together with the space before them. A closing one without
  // an opener leaves the text as it is.
  EXPECT_EQ(PE::withoutParentheticals("who (by name) spoke (if (clear))"), "who spoke");
  EXPECT_EQ(PE::withoutParentheticals("a) b"), "a) b");
  EXPECT_EQ(PE::firstSentence("First one. Second one."), "First one.");
  // There is a first sentence only when more text follows it, so trailing blanks alone do not
  // count.
  EXPECT_EQ(PE::firstSentence("Only one."), std::nullopt);
  EXPECT_EQ(PE::firstSentence("Trailing. \t"), std::nullopt);
  // The stop inside the parentheses does not end the sentence; the "!" after them does.
  EXPECT_EQ(PE::firstSentence("(Inside. still) out! Next"), "(Inside. still) out!");
  EXPECT_EQ(PE::firstSentence(""), std::nullopt);

  struct Case {
    const char* line;
    std::optional<std::string> text;
  };
  // An empty string means a heading without text, while nullopt means no heading. Three spaces of
  // indent still pass and four do not. Seven marks fail, as does a mark with no space before the
  // word.
  const Case cases[] = {
      {"## Summary", "Summary"},
      {"##", ""},
      {"   ###\tTabbed ##", "Tabbed ##"},
      {"#word", std::nullopt},
      {"####### seven", std::nullopt},
      {"    # indented", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PE::headingText(c.line), c.text) << c.line;
  }
}

TEST(PlaceholderEchoTest, MatcherThresholdsAndExamples) {
  const PE::Matcher minutes = PE::matcher(BuiltinTemplates::meetingMinutes());
  EXPECT_TRUE(minutes.matches("- [ ] Owner \u2014 task"));
  EXPECT_TRUE(minutes.matches(
      "**Action Items:** checkbox bullets, - [ ] Owner - task, including any due date mentioned."));
  EXPECT_TRUE(minutes.matches(
      "checkbox bullets, `- [ ] Owner \u2014 task`, including any due date mentioned"));
  EXPECT_TRUE(minutes.matches("- Raised but not resolved."));
  // Starting with the same word as the example "Owner — task" is not enough to match, so real
  // content is kept.
  EXPECT_FALSE(minutes.matches("- Owner agreed to ship the CSV"));

  // Hints need three words; list-item examples two.
  const PE::Matcher shortHints =
      PE::matcher(makeTemplate("s", {TemplateSection("A", std::string("two words")),
                                     TemplateSection("B", std::string("e.g. `- x y` here"))}));
  EXPECT_FALSE(shortHints.matches("two words"));
  EXPECT_TRUE(shortHints.matches("- x y"));

  EXPECT_TRUE(PE::matcher(BuiltinTemplates::standard()).isEmpty());
  EXPECT_FALSE(PE::Matcher().matches("anything"));
  const PE::Matcher a({"alpha beta gamma"}, 3);
  const PE::Matcher b({"delta epsilon zeta"}, 0);
  // The two matchers have no key in common, so the size of the union is the plain sum.
  EXPECT_EQ(a.unionWith(b).keys().size(), a.keys().size() + b.keys().size());
  // Canonically equivalent placeholders are one key.
  EXPECT_EQ(PE::Matcher({"caf\u00E9 au lait", "cafe\u0301 au lait"}, 1).keys().size(), 1u);
  EXPECT_TRUE(PE::Matcher({"caf\u00E9 au lait"}, 1).matches("Cafe\u0301 au lait."));
}

TEST(PlaceholderEchoTest, WorkedExampleForMeetingMinutes) {
  const std::string answer =
      "## Summary\n### TL;DR\none or two sentences on what this meeting was about and where it "
      "landed\n"
      "### Attendees\n- who spoke, by name where the transcript makes it clear.\n### Decisions\n- "
      "Ship CSV in June";
  // Two lines match. The required TL;DR keeps its heading and gets "- None" in place of its text,
  // while the Attendees heading goes with its only line. That heading is not counted, hence 2.
  const PE::Outcome out = stripFor(BuiltinTemplates::meetingMinutes(), answer);
  EXPECT_EQ(out,
            (PE::Outcome{"## Summary\n### TL;DR\n- None\n### Decisions\n- Ship CSV in June", 2}));
}

TEST(PlaceholderEchoTest, ShapeRulesAfterRemoval) {
  const NoteTemplate minutes = BuiltinTemplates::meetingMinutes();
  const std::string echo = "- raised but not resolved";
  struct Case {
    std::string input;
    PE::Outcome expected;
  };
  // An answer left without content gets "- None", and two echoes in one required section still
  // give just one. In the fifth case Attendees was empty from the start and stays, but Open
  // Questions goes because its echo was all it had. The last two show that CRLF becomes LF once a
  // line is dropped.
  const Case cases[] = {
      {"## Summary\n" + echo, {"## Summary\n\n- None", 1}},
      {"## Summary\n" + echo + "\n", {"## Summary\n\n\n- None", 1}},
      {echo + "\n" + echo, {"- None", 2}},
      {"## Summary\n### TL;DR\n" + echo + "\n- real point\n",
       {"## Summary\n### TL;DR\n- real point\n", 1}},
      {"## Summary\n### Attendees\n### Open Questions\n" + echo + "\n\n### Decisions\n- x",
       {"## Summary\n### Attendees\n\n### Decisions\n- x", 1}},
      {"## Summary\n### TL;DR\n" + echo + "\n" + echo + "\n\n### Next Meeting\n- Friday",
       {"## Summary\n### TL;DR\n- None\n\n### Next Meeting\n- Friday", 2}},
      {"## Summary\r\n- kept\r\n" + echo + "\r\n", {"## Summary\n- kept\n", 1}},
      {"## Summary\r\n- kept\r\n" + echo, {"## Summary\n- kept", 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stripFor(minutes, c.input), c.expected) << c.input;
  }
}

TEST(PlaceholderEchoTest, UntouchedWithoutEchoesOrMatcher) {
  // The second line is a meeting-minutes echo, but the standard template gives an empty matcher,
  // so the text comes back with its CRLF endings intact.
  const std::string crlf = "## Summary\r\n- raised but not resolved\r\n";
  EXPECT_EQ(stripFor(BuiltinTemplates::standard(), crlf), (PE::Outcome{crlf, 0}));
  // This matcher has keys but no line matches, and again the line endings stay as they were.
  const std::string clean = "## Summary\r\n- something real\r\n";
  EXPECT_EQ(stripFor(BuiltinTemplates::meetingMinutes(), clean), (PE::Outcome{clean, 0}));
  // Lines inside a fence are never echoes.
  const std::string fenced = "## Summary\n```\nraised but not resolved\n```\n";
  EXPECT_EQ(stripFor(BuiltinTemplates::meetingMinutes(), fenced), (PE::Outcome{fenced, 0}));
}

}  // namespace
}  // namespace klovi::templates
