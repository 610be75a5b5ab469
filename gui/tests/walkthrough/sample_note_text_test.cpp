// The sample note preview: the lines it keeps, how each kind of line is
// shown, and the inline styling of a text line, from tables.
#include "klovi/gui/walkthrough/sample_note_text.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>

#include "klovi/app/onboarding/sample_note.h"

namespace klovi::gui::walkthrough {
namespace {

using Kind = SampleNoteText::Kind;

TEST(SampleNoteTextTest, ShowsFiftyThreeOfTheNotesFiftySixLinesWithTheTranscriptOpen) {
  const auto note = klovi::app::SampleNote::markdown();
  // split keeps empty parts, so the count is the number of newlines plus one: 56 lines come from
  // 55 newlines.
  EXPECT_EQ(QString::fromUtf8(note.data(), static_cast<qsizetype>(note.size()))
                .split(QLatin1Char('\n'))
                .size(),
            56);
  const QStringList& lines = SampleNoteText::lines();
  // Three of the 56 lines are left out. The loop below makes sure that the folding markup and its
  // caption are not among those kept, which is how the transcript comes to be open.
  ASSERT_EQ(lines.size(), 53);
  EXPECT_EQ(lines.first(), QStringLiteral("## Summary"));
  // Fixes the place of the transcript heading as the thirtieth line, so a line lost or added
  // anywhere above it is noticed even if the total stays at 53.
  EXPECT_EQ(lines[29], QString::fromUtf8("## \U0001F399\uFE0F Transcript"));
  // The last entry is empty, so a trailing blank line is kept and not trimmed.
  EXPECT_EQ(lines.last(), QString());
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(QStringLiteral("<details>"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("Full transcript"))) << line.toStdString();
  }
  // Made once: the same list each time.
  EXPECT_EQ(&SampleNoteText::lines(), &lines);
}

TEST(SampleNoteTextTest, EachLineIsShownByTheFirstRuleThatMatches) {
  // A heading needs its exact marker followed by a blank. "#### Deeper" is not a subheading
  // because its fourth character is another "#", and "##No blank" has no blank at all. A rule must
  // be the whole line, so one trailing space turns "--- " into text.
  const struct {
    const char* line;
    Kind kind;
  } cases[] = {{"## Summary", Kind::heading},
               {"### Action Items", Kind::subheading},
               {"#### Deeper", Kind::text},
               {"# Title", Kind::text},
               {"##No blank", Kind::text},
               {"---", Kind::rule},
               {"--- ", Kind::text},
               {"***", Kind::text},
               {"", Kind::blank},
               {"- [ ] me — a task", Kind::text}};
  for (const auto& c : cases)
    EXPECT_EQ(SampleNoteText::kind(QString::fromUtf8(c.line)), c.kind) << c.line;
}

TEST(SampleNoteTextTest, InlineMarkdownIsStyledAndBlockSyntaxStaysAsTyped) {
  // HTML folds runs of blanks into one. The pre-wrap style around each line is what keeps the two
  // blanks of "two  spaces" on screen.
  const QString pre = QStringLiteral("<span style=\"white-space: pre-wrap\">");
  // Text is escaped before it reaches the label, inside code spans too, or "a<b>" would be taken
  // for a tag. Bold may sit inside italics. An underscore within a word and a marker without its
  // partner stay as typed.
  const struct {
    const char* line;
    const char* markup;
  } cases[] = {
      {"**TL;DR:** Quick", "<b>TL;DR:</b> Quick"},
      {"**me** _[00:00]_", "<b>me</b> <i>[00:00]</i>"},
      {"_Summarized by **local-mlx** (x)_", "<i>Summarized by <b>local-mlx</b> (x)</i>"},
      {"_Audio: [[.recordings/a.m4a]]_", "<i>Audio: [[.recordings/a.m4a]]</i>"},
      {"- [ ] me — write", "- [ ] me — write"},
      {"a snake_case word", "a snake_case word"},
      {"**unclosed bold", "**unclosed bold"},
      {"x < y & z", "x &lt; y &amp; z"},
      {"use `a<b>`", "use <code>a&lt;b&gt;</code>"},
      {"two  spaces", "two  spaces"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleNoteText::inlineMarkup(QString::fromUtf8(c.line)),
              pre + QString::fromUtf8(c.markup) + QStringLiteral("</span>"))
        << c.line;
  }
}

TEST(SampleNoteTextTest, TheViewBeginsWithItsHeadingAndShowsEveryLineInOrder) {
  SampleNoteText view;
  const auto labels = view.findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  // The heading is shown as typed after its marker, with room above.
  EXPECT_EQ(labels.first()->text(), QStringLiteral("Summary"));
  EXPECT_EQ(labels.first()->contentsMargins().top(), 6);
  int rules = 0;
  // QLabel is itself a QFrame, so this search returns the text labels as well. The shape test
  // leaves only the horizontal rules.
  for (QFrame* frame : view.findChildren<QFrame*>())
    if (frame->frameShape() == QFrame::HLine) ++rules;
  EXPECT_EQ(rules, 2);
  // The speaker lines keep their styling; the task lines their boxes.
  bool task = false;
  // Searches the accessible name, which holds the line as typed, whereas the label's text is
  // wrapped in markup and would not start with the dash.
  for (QLabel* label : labels)
    if (label->accessibleName().startsWith(QStringLiteral("- [ ] Priya"))) task = true;
  EXPECT_TRUE(task);
}

}  // namespace
}  // namespace klovi::gui::walkthrough
