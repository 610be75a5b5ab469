/*
 * Checks when a quick note entry such as "- 09:05 Buy milk" gets its capture day put before the
 * time. The day is taken from the capture time in a given zone, a text is rewritten only if it is
 * one single entry, and it stays bare when the target's name already holds that day. The last two
 * tests join these steps, first for one body and then for a whole artifact.
 */
#include "core/quick_note_entry_dating.h"

#include <gtest/gtest.h>

namespace klovi::delivery {
namespace {

using platform::TimeZone;

// 2026-03-07 23:30:00 UTC: 8 March in Berlin.
constexpr int64_t kLateEvening = 1772926200;

NoteArtifact quickNote(std::optional<int64_t> capturedAt, std::string markdown,
                       std::string transcript = "") {
  NoteArtifact artifact;
  artifact.artifactId = "a1";
  artifact.kind = ArtifactKind::quickNote;
  artifact.capturedAt = capturedAt;
  artifact.title = "Quick note";
  artifact.content.markdown = std::move(markdown);
  artifact.content.sections.transcriptMarkdown = std::move(transcript);
  return artifact;
}

// The label is the local calendar day. Berlin is one hour ahead of UTC at this instant, which
// carries 23:30 over midnight.
TEST(QuickNoteEntryDatingTest, DayLabelFollowsTheZone) {
  EXPECT_EQ(QuickNoteEntryDating::dayLabel(kLateEvening, TimeZone::utc()), "2026-03-07");
  EXPECT_EQ(QuickNoteEntryDating::dayLabel(kLateEvening, *TimeZone::named("Europe/Berlin")),
            "2026-03-08");
  EXPECT_EQ(QuickNoteEntryDating::dayLabel(0, TimeZone::utc()), "1970-01-01");
  // One second before the epoch must round down to the day before; a division truncating toward
  // zero would give 1970-01-01.
  EXPECT_EQ(QuickNoteEntryDating::dayLabel(-1, TimeZone::utc()), "1969-12-31");
}

// The accepted rows share one shape: a dash, one space, a two digit ASCII time from 00:00 to
// 23:59, one space, then text that may be empty and at most one closing line feed. A refused text
// gives nullopt and not the text unchanged, so the caller can tell the two apart.
TEST(QuickNoteEntryDatingTest, DatedLineTable) {
  struct Case {
    std::string text;
    std::optional<std::string> dated;
  };
  const Case cases[] = {
      {"- 09:05 Buy milk", "- 2026-03-07 09:05 Buy milk"},
      {"- 09:05 Buy milk\n", "- 2026-03-07 09:05 Buy milk\n"},
      {"- 23:59 late", "- 2026-03-07 23:59 late"},
      {"- 00:00 ", "- 2026-03-07 00:00 "},  // the time and one space, no text
      {"- 09:05", std::nullopt},            // only the five characters of the time
      {"- 09:05 a\n\n", std::nullopt},      // a second line feed is a break inside
      {"- 09:05 a\r\n", std::nullopt},
      {"- 09:05 a\n- 09:06 b", std::nullopt},
      {"- 09:05 a\u2028b", std::nullopt},
      {"- 24:00 x", std::nullopt},
      {"- 12:60 x", std::nullopt},
      {"- 9:05 x", std::nullopt},
      {"- \u0660\u0669:05 x", std::nullopt},  // Arabic-Indic digits
      {"- 09\u0301:05 x", std::nullopt},      // a digit carrying a combining mark
      {"-  09:05 x", std::nullopt},
      {"* 09:05 x", std::nullopt},
      {"- 09:05x", std::nullopt},
      {"- 2026-03-07 09:05 x", std::nullopt},  // already dated
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuickNoteEntryDating::datedLine(c.text, "2026-03-07"), c.dated) << c.text;
  }
}

TEST(QuickNoteEntryDatingTest, EffectiveBodyDatesOnlyQuickNotesLeavingTheirDay) {
  // The entry's 00:30 is the Berlin clock time of the capture. Dating never recomputes it, which
  // is why the UTC case below pairs 00:30 with 7 March.
  const NoteArtifact note = quickNote(kLateEvening, "- 00:30 Call Anna\n");
  const TimeZone berlin = *TimeZone::named("Europe/Berlin");

  EXPECT_EQ(QuickNoteEntryDating::effectiveBody(note.content.markdown, note, "Inbox.md", berlin),
            "- 2026-03-08 00:30 Call Anna\n");
  // A daily note named by that day keeps the bare time.
  EXPECT_EQ(
      QuickNoteEntryDating::effectiveBody(note.content.markdown, note, "2026-03-08.md", berlin),
      "- 00:30 Call Anna\n");
  // The UTC day differs: the same file name no longer names it.
  EXPECT_EQ(QuickNoteEntryDating::effectiveBody(note.content.markdown, note, "2026-03-08.md",
                                                TimeZone::utc()),
            "- 2026-03-07 00:30 Call Anna\n");

  // A meeting with the same text, and a quick note without a capture time, both come back
  // unchanged.
  NoteArtifact meeting = note;
  meeting.kind = ArtifactKind::meeting;
  EXPECT_EQ(QuickNoteEntryDating::effectiveBody(note.content.markdown, meeting, "Inbox.md", berlin),
            note.content.markdown);
  const NoteArtifact undated = quickNote(std::nullopt, "- 00:30 Call Anna\n");
  EXPECT_EQ(
      QuickNoteEntryDating::effectiveBody(undated.content.markdown, undated, "Inbox.md", berlin),
      undated.content.markdown);
}

// The markdown opens with a heading, so it is no single entry and stays. The transcript is one and
// gets dated. The summary has the shape of an entry too, but is left alone.
TEST(QuickNoteEntryDatingTest, EffectiveArtifactChangesOnlyTheTwoTexts) {
  const TimeZone utc = TimeZone::utc();
  NoteArtifact note =
      quickNote(kLateEvening, "# Heading\n\n- 09:05 not an entry text", "- 09:05 transcript entry");
  note.content.sections.summaryMarkdown = "- 09:05 summary stays";
  note.createdAt = 1772926201;

  const NoteArtifact dated = QuickNoteEntryDating::effectiveArtifact(note, "Inbox", utc);
  NoteArtifact expected = note;
  expected.content.sections.transcriptMarkdown = "- 2026-03-07 09:05 transcript entry";
  EXPECT_EQ(dated, expected);
  EXPECT_EQ(dated.createdAt, note.createdAt);

  // The day counts wherever it stands in the name, so "Day 2026-03-07" keeps the whole artifact as
  // it was.
  EXPECT_EQ(QuickNoteEntryDating::effectiveArtifact(note, "Day 2026-03-07", utc), note);
}

}  // namespace
}  // namespace klovi::delivery
