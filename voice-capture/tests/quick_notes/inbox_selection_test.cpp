// The inbox window's selection, detail, day-heading and paragraph rules over
// small sections written out by hand.
#include "klovi/voice/quick_notes/inbox_selection.h"

#include <gtest/gtest.h>

namespace klovi::voice {
namespace {

using Sections = QuickNotesSelection::Sections;
using Outcome = QuickNotesSelection::ReloadOutcome;

// By default a row has text and is not promoted, so it counts as unsent until a test says
// otherwise. An absent text and an empty one can both be given. The shared month file is the path
// the detail tests expect back.
QuickNoteListItem row(std::string id, std::optional<std::string> text = "t",
                      bool promoted = false) {
  QuickNoteListItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.promoted = promoted;
  item.monthFile = "/store/2026-12.md";
  return item;
}

// Display order: a b | c d.
const Sections kInbox = {{"2026-12-17", {row("a"), row("b")}},
                         {"2026-12-16", {row("c"), row("d")}}};

TEST(QuickNotesSelectionTest, ReloadFollowsTheTable) {
  const Sections empty;
  // Sections are held by pointer so the cases can share kInbox and empty. While awaiting with
  // nothing selected, an empty inbox keeps waiting and the first rows to arrive select "a". When
  // not awaiting, an absent selection is left absent, and one whose row has gone falls to the
  // first row or, in an empty inbox, to none.
  const struct {
    bool awaiting;
    std::optional<std::string> current;
    const Sections* sections;
    Outcome outcome;
  } cases[] = {
      {true, "c", &kInbox, Outcome::kept()},
      {true, std::nullopt, &empty, Outcome::kept()},
      {true, std::nullopt, &kInbox, Outcome::set("a")},
      {false, std::nullopt, &kInbox, Outcome::kept()},
      {false, "c", &kInbox, Outcome::kept()},
      {false, "gone", &empty, Outcome::set(std::nullopt)},
      {false, "gone", &kInbox, Outcome::set("a")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuickNotesSelection::selectionAfterReload(c.current, c.awaiting, *c.sections),
              c.outcome)
        << c.awaiting << " " << c.current.value_or("-");
  }
  EXPECT_EQ(QuickNotesSelection::initialSelection(kInbox), "a");
  // A day without rows offers nothing to select, so having a section is not enough.
  EXPECT_EQ(QuickNotesSelection::initialSelection({{"2026-12-17", {}}}), std::nullopt);
  EXPECT_EQ(QuickNotesSelection::item("c", kInbox), row("c"));
  EXPECT_EQ(QuickNotesSelection::item(std::nullopt, kInbox), std::nullopt);
}

TEST(QuickNotesSelectionTest, NextUnsentSkipsSentPromotedAndTextless) {
  // The promoted "a" stands before the starting row and "e" after it; "c" and "d" cover absent and
  // empty text.
  const Sections inbox = {
      {"2026-12-17", {row("a", "t", true), row("b")}},
      {"2026-12-16",
       {row("c", std::nullopt), row("d", ""), row("e", "t", true), row("f"), row("g")}}};
  // From "b" the search crosses into the next day and passes "c" (no text), "d" (empty) and "e"
  // (promoted) to reach "f".
  EXPECT_EQ(QuickNotesSelection::nextUnsent("b", inbox, {}), "f");
  // The last argument holds ids already sent, which are skipped although their rows do not show it
  // yet.
  EXPECT_EQ(QuickNotesSelection::nextUnsent("b", inbox, {"f"}), "g");
  // The search goes forward and does not wrap, though "b" and "f" are still unsent above.
  EXPECT_EQ(QuickNotesSelection::nextUnsent("g", inbox, {}), std::nullopt);
  // An unknown id gives the first row as it stands: "a" is both promoted and in the sent set, yet
  // it is returned.
  EXPECT_EQ(QuickNotesSelection::nextUnsent("gone", inbox, {"a"}), "a");
  EXPECT_EQ(QuickNotesSelection::nextUnsent("a", {}, {}), std::nullopt);
  EXPECT_FALSE(QuickNotesSelection::isUnsent(row("x"), {"x"}));
  EXPECT_TRUE(QuickNotesSelection::isUnsent(row("x"), {"y"}));
}

TEST(QuickNotesSelectionTest, RemovalSelectsTheNextElseThePrevious) {
  // The sections passed in still hold the row to be removed, since its place decides the
  // neighbour. "b" ends its day, so the next row is the first of the following one.
  EXPECT_EQ(QuickNotesSelection::selectionAfterRemoval("b", kInbox), "c");
  // Nothing follows "d", so the row before it is taken.
  EXPECT_EQ(QuickNotesSelection::selectionAfterRemoval("d", kInbox), "c");
  // A row that cannot be found has no neighbours; the first row is the fallback.
  EXPECT_EQ(QuickNotesSelection::selectionAfterRemoval("gone", kInbox), "a");
  EXPECT_EQ(QuickNotesSelection::selectionAfterRemoval("a", {{"2026-12-17", {row("a")}}}),
            std::nullopt);
  EXPECT_EQ(QuickNotesSelection::selectionAfterRemoval("a", {}), std::nullopt);
}

TEST(QuickNotesSelectionTest, TheDetailShowsTextOrPointsAtTheFile) {
  using K = QuickNoteDetailState::Kind;
  const Sections inbox = {
      {"2026-12-17", {row("a", "hello"), row("b", ""), row("c", std::nullopt)}}};
  // The second member depends on the kind: the note's text here, the month file's path for
  // missingText, and empty for noSelection.
  EXPECT_EQ(QuickNotesSelection::detailState("a", inbox), (QuickNoteDetailState{K::text, "hello"}));
  EXPECT_EQ(QuickNotesSelection::detailState("b", inbox),
            (QuickNoteDetailState{K::missingText, "/store/2026-12.md"}));
  EXPECT_EQ(QuickNotesSelection::detailState("c", inbox),
            (QuickNoteDetailState{K::missingText, "/store/2026-12.md"}));
  // An id no longer in the inbox reads the same as no selection, so a stale id does not show a
  // missing-text notice.
  EXPECT_EQ(QuickNotesSelection::detailState("zz", inbox),
            (QuickNoteDetailState{K::noSelection, ""}));
  EXPECT_EQ(QuickNotesSelection::detailState(std::nullopt, inbox),
            (QuickNoteDetailState{K::noSelection, ""}));
}

TEST(QuickNotesSelectionTest, DaysAreHeadedTodayYesterdayOrByDate) {
  using K = QuickNoteDayLabel::Kind;
  const auto berlin = platform::TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  // 2026-03-30 00:10 in Berlin (22:10Z on the 29th, the day after the
  // clocks went forward).
  const platform::Instant now(std::chrono::seconds(1774822200));
  // The section's own key is "d", not a date, so the label can come from nothing but the row's
  // capture time.
  auto section = [](platform::Instant at) {
    QuickNoteListItem item = row("x");
    item.capturedAt = at;
    return QuickNoteDaySection{"d", {item}};
  };
  const platform::Instant beforeMidnight = now - std::chrono::minutes(20);  // 23:50 on the 29th
  // 48 elapsed hours back is 22:10Z on the 27th, which is 23:10 in Berlin because the clocks had
  // not yet changed.
  const platform::Instant twoDaysAgo = now - std::chrono::hours(48);
  EXPECT_EQ(QuickNotesSelection::dayLabel(section(now - std::chrono::minutes(5)), now, *berlin),
            (QuickNoteDayLabel{K::today, {}}));
  // Twenty minutes apart but on either side of local midnight: the calendar day in the zone
  // decides, not the time elapsed.
  EXPECT_EQ(QuickNotesSelection::dayLabel(section(beforeMidnight), now, *berlin),
            (QuickNoteDayLabel{K::yesterday, {}}));
  EXPECT_EQ(QuickNotesSelection::dayLabel(section(twoDaysAgo), now, *berlin),
            (QuickNoteDayLabel{K::date, twoDaysAgo}));
  // Without a row there is no capture time to name the day by, hence no label.
  EXPECT_EQ(QuickNotesSelection::dayLabel({"d", {}}, now, *berlin), std::nullopt);
}

TEST(QuickNoteTextLayoutTest, BlankLinesPartParagraphs) {
  // Lines are trimmed and rejoined with a line feed, so "  two  " becomes "two". A run of blank
  // lines, spaces and tabs included, makes one break and no empty paragraph. Text that is blank
  // throughout comes back untouched as a single paragraph, so the result has an entry even for "".
  const struct {
    std::string text;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"one\n  two  \n\tthree", {"one\ntwo\nthree"}},
      {"one\n\n \t \n\ntwo\n", {"one", "two"}},
      {"\n\n  first  \n\n", {"first"}},
      {"  \n \n", {"  \n \n"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuickNoteTextLayout::paragraphs(c.text), c.paragraphs) << c.text;
  }
}

}  // namespace
}  // namespace klovi::voice
