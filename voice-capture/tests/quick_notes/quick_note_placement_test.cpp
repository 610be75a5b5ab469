// The placement vocabulary per routing and the fields per placement, and the
// two mode rules they stand on.
#include "klovi/voice/quick_notes/quick_note_placement.h"

#include <gtest/gtest.h>

#include "klovi/voice/quick_notes/quick_note_mode.h"

namespace klovi::voice {
namespace {

using Policy = QuickNotePlacementPolicy;
using Kind = app::QuickNoteRouting::Resolution::Kind;
using Field = Policy::Field;

// Vocabulary holds one of several alternatives, so an expectation checks both which alternative a
// routing gives and the list inside it.
TEST(QuickNotePlacementTest, TheRoutingDecidesTheVocabulary) {
  // One list serves two routings: an unconfigured destination offers the same four modes as a file
  // family.
  const Policy::FileFamily files{
      {QuickNoteMode::app, QuickNoteMode::note, QuickNoteMode::daily, QuickNoteMode::weekly}};
  // With no resolution at all the answer is Undetermined, kept apart from the Unavailable that
  // unreadable settings give.
  EXPECT_EQ(Policy::vocabulary(std::nullopt), Policy::Vocabulary(Policy::Undetermined{}));
  EXPECT_EQ(Policy::vocabulary(Kind::fileFamily), Policy::Vocabulary(files));
  EXPECT_EQ(Policy::vocabulary(Kind::unconfigured), Policy::Vocabulary(files));
  EXPECT_EQ(Policy::vocabulary(Kind::unreadable), Policy::Vocabulary(Policy::Unavailable{}));
  EXPECT_EQ(Policy::vocabulary(Kind::appleNotes),
            Policy::Vocabulary(Policy::AppleNotes{
                {AppleNotesQuickNoteMode::periodic, AppleNotesQuickNoteMode::note}}));
  EXPECT_EQ(Policy::vocabulary(Kind::notion),
            Policy::Vocabulary(
                Policy::Notion{{NotionQuickNotePlacement::daily, NotionQuickNotePlacement::weekly,
                                NotionQuickNotePlacement::pinned}}));
  // The same four modes with the first two swapped must compare unequal, so the expectations above
  // pin order as well as content.
  const Policy::FileFamily reordered{
      {QuickNoteMode::note, QuickNoteMode::app, QuickNoteMode::daily, QuickNoteMode::weekly}};
  EXPECT_NE(Policy::vocabulary(Kind::fileFamily), Policy::Vocabulary(reordered));
  EXPECT_EQ(Policy::destinationUnreadableNote,
            "Couldn't read your destination settings. Kept in the in-app inbox.");
}

// A Selection holds a value of any of the three enums, and the enum matters: the file mode note
// needs pinnedNote, the Apple Notes mode note needs appleNotesNoteName.
TEST(QuickNotePlacementTest, EachPlacementAsksForItsOwnFields) {
  const struct {
    Policy::Selection selection;
    std::vector<Field> fields;
  } cases[] = {
      {QuickNoteMode::app, {}},
      {QuickNoteMode::note, {Field::pinnedNote}},
      {QuickNoteMode::daily, {Field::folder}},
      {QuickNoteMode::weekly, {Field::folder}},
      {AppleNotesQuickNoteMode::periodic, {}},
      {AppleNotesQuickNoteMode::note, {Field::appleNotesNoteName}},
      {NotionQuickNotePlacement::daily, {}},
      {NotionQuickNotePlacement::weekly, {}},
      {NotionQuickNotePlacement::pinned, {Field::notionPageName}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is printed because it names the failing row.
    EXPECT_EQ(Policy::fields(cases[i].selection), cases[i].fields) << i;
  }
}

// Spaces, tabs and wide Unicode spaces around a word are trimmed, but a line feed, vertical tab or
// form feed is not, so "daily\n" falls back to app. Case counts too: "Daily" is app.
TEST(QuickNoteModeTest, RawModesReadBackAsModes) {
  const struct {
    std::string raw;
    QuickNoteMode mode;
  } cases[] = {
      {" daily\t", QuickNoteMode::daily},
      {"Daily", QuickNoteMode::app},
      {"", QuickNoteMode::app},
      {"weekly", QuickNoteMode::weekly},
      {"note", QuickNoteMode::note},
      {"app", QuickNoteMode::app},
      {"daily\n", QuickNoteMode::app},
      {"notes", QuickNoteMode::app},
      {"\u00a0weekly\u3000", QuickNoteMode::weekly},
      {"\u2003note", QuickNoteMode::note},
      {"daily\v", QuickNoteMode::app},
      {"\fweekly", QuickNoteMode::app},
  };
  for (const auto& c : cases) EXPECT_EQ(quickNoteModeFromSetting(c.raw), c.mode) << c.raw;
  EXPECT_FALSE(isPeriodic(QuickNoteMode::app));
  EXPECT_FALSE(isPeriodic(QuickNoteMode::note));
  EXPECT_TRUE(isPeriodic(QuickNoteMode::daily));
  EXPECT_TRUE(isPeriodic(QuickNoteMode::weekly));
}

}  // namespace
}  // namespace klovi::voice
