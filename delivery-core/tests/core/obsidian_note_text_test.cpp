/*
 * Checks how text is put into a note at an HTML comment marker, or at the note's end when the
 * marker is absent, and how the outcome is reported.
 */
#include "klovi/delivery/core/obsidian_note_text.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::delivery {
namespace {

TEST(ObsidianNoteTextTest, InsertReplacesFirstMarkerOrAppends) {
  struct Case {
    std::string text;
    std::string id;
    ObsidianNoteText::Inserted expected;
  };
  using Outcome = ObsidianNoteText::InsertOutcome;
  // Only the first marker is used, and its inner spaces must match exactly. Appending ends the
  // last line if needed and then adds an empty one, so "text" and "text\n" give the same result,
  // while an empty note gets no separator.
  const Case cases[] = {
      {"before <!-- m --> after", "m", {"before X after", Outcome::replaced}},
      {"<!-- m --><!-- m -->", "m", {"X<!-- m -->", Outcome::replaced}},
      {"text", "m", {"text\n\nX\n", Outcome::appended}},
      {"text\n", "m", {"text\n\nX\n", Outcome::appended}},
      {"text\n\n", "m", {"text\n\n\nX\n", Outcome::appended}},
      {"", "m", {"X\n", Outcome::appended}},
      {"<!--m-->", "m", {"<!--m-->\n\nX\n", Outcome::appended}},
      {"<!-- a.b -->", "a.b", {"X", Outcome::replaced}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObsidianNoteText::inserted(c.text, c.id, "X"), c.expected) << c.text;
  }
  EXPECT_EQ(ObsidianNoteText::marker("id"), "<!-- id -->");
  EXPECT_EQ(ObsidianNoteText::rawValue(Outcome::replaced), "replaced");
  EXPECT_EQ(ObsidianNoteText::rawValue(Outcome::appended), "appended");
}

}  // namespace
}  // namespace klovi::delivery
