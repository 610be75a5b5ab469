// Where a file-family quick note lands, from tables of settings; the
// period labels across year ends and zones; the settings lookup over a real
// settings file; and the entry line.
#include "klovi/voice/quick_notes/quick_note_destination.h"

#include <gtest/gtest.h>

#include <fstream>

#include "klovi/platform/calendar.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::voice {
namespace {

using R = QuickNoteDestinationResolver;
using D = QuickNoteDestination;
using Issue = QuickNoteDestinationIssue;
using Mode = QuickNoteMode;
using Resolution = QuickNoteDestinationResolution;

// Checks the resolver in two layers. Pure functions turn raw mode, note and folder settings plus
// an instant and a zone into a destination, and a lookup layer fetches those raw settings from the
// process environment or a settings file before passing them on. Bad settings never fail here: the
// expected result is a usable destination, with an issue attached when the mode or the pinned note
// is at fault. Times are fixed instants read in a named zone, so no result depends on the
// machine's clock.
platform::TimeZone zone(const char* id) { return *platform::TimeZone::named(id); }

// Reads the text as wall-clock time in `tz`, so the same text gives different instants in
// different zones. The result is dereferenced unchecked: the text must match the pattern exactly.
R::Instant at(const std::string& local, const char* tz = "UTC") {
  return *platform::parseDate(local, zone(tz), "yyyy-MM-dd HH:mm");
}

TEST(QuickNoteDestinationTest, SettingsResolveToTheirDestination) {
  // This Sunday's day label and ISO week label fall in different years, 2027-01-03 and 2026-W53,
  // so a week label built from the calendar year would show up.
  const R::Instant sunday = at("2027-01-03 09:00");
  struct Case {
    std::optional<std::string> mode, note, dir;
    Resolution expected;
  };
  const Resolution store;
  // One result covers a pinned note that is missing, blank, only a slash, or holds a "." or ".."
  // segment: the mode falls back to app and the issue says why.
  const auto unset = Resolution{Mode::app, D::app(), Issue::pinnedNoteUnset()};
  // Spaces, tabs and no-break spaces around a mode are ignored, but a line feed is not, so
  // "daily\n" is unknown and is reported with its raw text. An unusable folder, such as "/" or
  // "a/../b", falls back to inbox without an issue.
  const Case cases[] = {
      {std::nullopt, "a.md", "x", store},
      {"", std::nullopt, std::nullopt, store},
      {" \t\u00a0", std::nullopt, std::nullopt, store},
      {"app", "a.md", std::nullopt, store},
      {"Daily", std::nullopt, std::nullopt, {Mode::app, D::app(), Issue::unknownMode("Daily")}},
      {"daily\n", std::nullopt, std::nullopt, {Mode::app, D::app(), Issue::unknownMode("daily\n")}},
      {" daily\t",
       std::nullopt,
       std::nullopt,
       {Mode::daily, D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03"), std::nullopt}},
      {"daily",
       std::nullopt,
       "/Journal/Quick/",
       {Mode::daily, D::periodicNote("Journal/Quick/quick-2027-01-03.md", "2027-01-03"),
        std::nullopt}},
      {"daily",
       std::nullopt,
       "/",
       {Mode::daily, D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03"), std::nullopt}},
      {"daily",
       std::nullopt,
       "a/../b",
       {Mode::daily, D::periodicNote("inbox/quick-2027-01-03.md", "2027-01-03"), std::nullopt}},
      {"weekly",
       "ignored.md",
       std::nullopt,
       {Mode::weekly, D::periodicNote("inbox/quick-2026-W53.md", "2026-W53"), std::nullopt}},
      {"note", std::nullopt, std::nullopt, unset},
      {"note", "  ", std::nullopt, unset},
      {"note", "/", std::nullopt, unset},
      {"note", "../Inbox.md", std::nullopt, unset},
      {"note", "./Inbox.md", std::nullopt, unset},
      {"note",
       "/Inbox/Quick.md",
       "ignored",
       {Mode::note, D::pinnedNote("Inbox/Quick.md"), std::nullopt}},
      {"note",
       "notes/.hidden.md",
       std::nullopt,
       {Mode::note, D::pinnedNote("notes/.hidden.md"), std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R::resolve(c.mode, c.note, c.dir, sunday, zone("UTC")), c.expected)
        << c.mode.value_or("<none>") << " / " << c.note.value_or("<none>") << " / "
        << c.dir.value_or("<none>");
  }
}

TEST(QuickNoteDestinationTest, LabelsUseTheDayAndIsoWeekOfTheZone) {
  // Sunday 3 January 2027 at 23:30 in New York is already Monday in Berlin.
  const R::Instant late = at("2027-01-03 23:30", "America/New_York");
  EXPECT_EQ(R::dayLabel(late, zone("America/New_York")), "2027-01-03");
  EXPECT_EQ(R::weekLabel(late, zone("America/New_York")), "2026-W53");
  // The same instant is 05:30 on Monday in Berlin, which moves both the day and the ISO week, from
  // 2026-W53 to 2027-W01.
  EXPECT_EQ(R::dayLabel(late, zone("Europe/Berlin")), "2027-01-04");
  EXPECT_EQ(R::weekLabel(late, zone("Europe/Berlin")), "2027-W01");
  // An ISO week belongs to the year of its Thursday. The week of Monday 30 December 2024 has its
  // Thursday on 2 January 2025, hence 2025-W01.
  EXPECT_EQ(R::weekLabel(at("2024-12-30 12:00"), zone("UTC")), "2025-W01");
  EXPECT_EQ(R::weekLabel(at("2020-12-31 12:00"), zone("UTC")), "2020-W53");
}

TEST(QuickNoteDestinationTest, PathsAreNormalisedAndTraversalRefused) {
  EXPECT_EQ(R::normalizedRelativePath(std::nullopt), std::nullopt);
  // Outer blanks and every leading slash go, while a trailing slash stays. A folder, below, loses
  // its slashes at both ends because a file name is joined to it.
  EXPECT_EQ(R::normalizedRelativePath(" //a/b.md/ "), "a/b.md/");
  EXPECT_EQ(R::normalizedRelativePath("a//b.md"), "a//b.md");
  EXPECT_EQ(R::normalizedRelativePath("a/../b.md"), std::nullopt);
  EXPECT_EQ(R::normalizedDir(std::nullopt), "inbox");
  EXPECT_EQ(R::normalizedDir("  /Journal//  "), "Journal");
  EXPECT_EQ(R::normalizedDir("a/./b"), "inbox");
  // Only a whole segment equal to "." or ".." counts as traversal; names that merely contain dots,
  // such as "a/..b" or "...", pass in the second loop.
  for (const char* p : {"..", ".", "a/..", "./a", "a/./b", "/../"}) {
    EXPECT_TRUE(R::containsTraversal(p)) << p;
  }
  for (const char* p : {"", "a//b", ".hidden", "a/..b", "...", "a/b."}) {
    EXPECT_FALSE(R::containsTraversal(p)) << p;
  }
  EXPECT_EQ(quickNoteModeNamed("weekly"), Mode::weekly);
  EXPECT_EQ(quickNoteModeNamed("Weekly"), std::nullopt);
  EXPECT_EQ(rawValue(Mode::note), "note");
}

TEST(QuickNoteDestinationTest, EnvValueTakesTheProcessFirstThenTheSettingsFile) {
  klovi::testing::TempDir dir;
  const std::string settings = dir / "klovi.env";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // first lookup. Its lines cover an export prefix, quotes, a home-relative path and an empty
  // value.
  std::ofstream(settings) << "export KLOVI_QUICKNOTE_MODE=\"weekly\"\n"
                             "KLOVI_QUICKNOTE_DIR=\"~/Journal\"\n"
                             "KLOVI_QUICKNOTE_NOTE=\"\"\n";
  // HOME is the temporary folder, so "~/Journal" must come back as that folder plus "/Journal".
  platform::FixedEnvironment system({{"HOME", dir.path()}}, dir.path());
  library::RefusalLog refusals([](std::string_view) {});
  platform::FileSystem& fs = platform::FileSystem::posix();
  const auto value = [&](std::string_view key, const R::Env& env) {
    return R::envValue(key, settings, env, fs, system, refusals);
  };
  EXPECT_EQ(value(R::modeKey, {}), "weekly");
  // An empty process value counts as unset and lets the file decide. A non-empty one wins and is
  // returned untrimmed, since trimming belongs to the resolve step.
  EXPECT_EQ(value(R::modeKey, {{"KLOVI_QUICKNOTE_MODE", ""}}), "weekly");
  EXPECT_EQ(value(R::modeKey, {{"KLOVI_QUICKNOTE_MODE", " note "}}), " note ");
  EXPECT_EQ(value(R::dirKey, {}), dir.path() + "/Journal");
  EXPECT_EQ(value(R::noteKey, {}), std::nullopt);
  EXPECT_EQ(R::envValue(R::modeKey, dir / "missing.env", {}, fs, system, refusals), std::nullopt);

  // Read afresh at every call.
  std::ofstream(settings) << "KLOVI_QUICKNOTE_MODE=note\nKLOVI_QUICKNOTE_NOTE=/Inbox.md\n";
  // This overload looks up the settings itself; "/Inbox.md" loses its leading slash on the way to
  // the pinned note.
  EXPECT_EQ(R::resolve(settings, {}, at("2027-01-03 09:00"), zone("UTC"), fs, system, refusals),
            (Resolution{Mode::note, D::pinnedNote("Inbox.md"), std::nullopt}));
}

TEST(QuickNoteEntryTest, AnEntryIsOneBulletLine) {
  const R::Instant nineOhFive = at("2027-01-03 09:05", "Europe/Berlin");
  // Each line is trimmed, blank lines are dropped and the rest are joined by one space, while the
  // no-break space inside "call the bank" survives.
  EXPECT_EQ(QuickNoteEntry::line("  buy milk \n\n \t \n call\u00a0the bank  ", nineOhFive,
                                 zone("Europe/Berlin")),
            "- 09:05 buy milk call\u00a0the bank");
  // Blank text still yields the bullet and time, with the space after it.
  EXPECT_EQ(QuickNoteEntry::line(" \n\t ", nineOhFive, zone("Europe/Berlin")), "- 09:05 ");
  EXPECT_EQ(QuickNoteEntry::line("x", nineOhFive, zone("UTC")), "- 08:05 x");
  // U+2028 and CRLF both break lines, and CRLF gives one space, not two. The double space inside
  // "c  d" is kept.
  EXPECT_EQ(QuickNoteEntry::flatten("a\u2028b\r\nc  d"), "a b c  d");
}

}  // namespace
}  // namespace klovi::voice
