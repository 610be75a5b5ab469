/*
 * Checks the names given to notes in an Obsidian vault: slugs, names that can stand inside a link,
 * timestamped names and numbered siblings. An inbox note's name is a shortened slug followed by
 * the local timestamp, and uniquePath then settles clashes with what is already on disk. Most
 * cases are plain text in and out, and only the last test touches a real folder.
 */
#include "klovi/delivery/core/obsidian_naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "klovi/platform/clock.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using platform::TimeZone;
using testing::ScratchFolder;

// 2026-01-02 03:04:05 UTC.
const auto kInstant = platform::fromUnixSeconds(1767323045);

TEST(ObsidianNamingTest, SlugifyTable) {
  struct Case {
    std::string title;
    std::string slug;
  };
  // Punctuation is dropped before the gaps are joined, so the dash in the second row leaves two
  // spaces that become one hyphen. Outer whitespace is trimmed but outer hyphens are not, hence
  // "-notes-". A title with nothing left gets the fixed fallback name.
  const Case cases[] = {
      {"Weekly Sync!", "weekly-sync"},
      {"Caf\u00E9 \u2014 \u00DCber", "caf\u00E9-\u00FCber"},
      {"Cafe\u0301", "caf\u00E9"},  // composed after lowercasing
      {"!!!", "imported-transcript"},
      {"", "imported-transcript"},
      {"   ", "imported-transcript"},
      {"- Notes -", "-notes-"},
      {"a_b", "a_b"},
      {"  Q3   plan\t\nreview ", "q3-plan-review"},
      {"a - - b", "a-b"},
      {"../../etc/passwd", "etcpasswd"},
      {"\u041F\u043B\u0430\u043D \u0417", "\u043F\u043B\u0430\u043D-\u0437"},
      {"\u65E5\u672C\u8A9E \u30E1\u30E2", "\u65E5\u672C\u8A9E-\u30E1\u30E2"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full lowercasing keeps the dot
      {"x\u00A0y", "x-y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObsidianNaming::slugify(c.title), c.slug) << c.title;
  }
}

TEST(ObsidianNamingTest, LinkSafeNameTable) {
  struct Case {
    std::string text;
    std::string name;
  };
  // Removing the link characters from the fourth row leaves only spaces, which counts as empty and
  // selects the fallback.
  const Case cases[] = {
      {"plan: #2 [b]", "plan 2 b"},
      {"a|b^c", "abc"},
      {"[[Link]] | alias", "Link alias"},
      {" : # ^ [ ] | ", "imported-transcript"},
      {"", "imported-transcript"},
      {"Weekly Sync (Q3), v2.final", "Weekly Sync (Q3), v2.final"},
      {"Caf\u00E9 \u2014 \u00DCber", "Caf\u00E9 \u2014 \u00DCber"},
      {"\uFF1A full-width colon", "\uFF1A full-width colon"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObsidianNaming::linkSafeName(c.text), c.name) << c.text;
    // Both functions must keep link-breaking characters out, so every title is run through each of
    // them, fallback results included.
    for (const std::string& made :
         {ObsidianNaming::linkSafeName(c.text), ObsidianNaming::slugify(c.text)}) {
      EXPECT_EQ(made.find_first_of(ObsidianNaming::linkBreakingCharacters), std::string::npos)
          << c.text << " -> " << made;
    }
  }
}

TEST(ObsidianNamingTest, NamesCarryTheTimestampOfTheZone) {
  EXPECT_EQ(ObsidianNaming::fileTimestamp(kInstant, TimeZone::utc()), "2026-01-02_03-04-05");
  // Los Angeles is eight hours behind UTC in January, so 03:04:05 falls on the evening before.
  EXPECT_EQ(ObsidianNaming::fileTimestamp(kInstant, *TimeZone::named("America/Los_Angeles")),
            "2026-01-01_19-04-05");
  EXPECT_EQ(ObsidianNaming::inboxNoteName("Weekly Sync!", kInstant, TimeZone::utc()),
            "weekly-sync-2026-01-02_03-04-05.md");
  EXPECT_EQ(ObsidianNaming::rescueNoteName(kInstant, TimeZone::utc(), "Ab3xYz"),
            "transcript-2026-01-02_03-04-05-Ab3xYz.md");

  const std::string name =
      ObsidianNaming::inboxNoteName(std::string(80, 'a'), kInstant, TimeZone::utc());
  // The limit of 60 applies to the slug alone; the timestamp and the ending are added after the
  // cut and stay whole.
  EXPECT_EQ(name, std::string(60, 'a') + "-2026-01-02_03-04-05.md");
  // Sixty characters, not sixty bytes.
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "\u00E9";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\u00E9";
  // Each of these letters takes two bytes in UTF-8, so a cut at 60 bytes would keep just 30 of
  // them.
  EXPECT_EQ(ObsidianNaming::inboxNoteName(accented, kInstant, TimeZone::utc()),
            sixty + "-2026-01-02_03-04-05.md");
}

TEST(ObsidianNamingTest, UniquePathTakesTheFirstFreeNumberedSibling) {
  ScratchFolder vault;
  platform::FileSystem& fs = platform::FileSystem::posix();
  EXPECT_EQ(ObsidianNaming::uniquePath(fs, vault / "a.md"), vault / "a.md");

  vault.write("a.md", "one");
  vault.write("a-2.md", "two");
  // Numbering starts at 2 and goes before the extension; with "a.md" and "a-2.md" taken, 3 is the
  // first free number.
  EXPECT_EQ(ObsidianNaming::uniquePath(fs, vault / "a.md"), vault / "a-3.md");

  vault.write("README", "x");
  EXPECT_EQ(ObsidianNaming::uniquePath(fs, vault / "README"), vault / "README-2");

  // A dangling symbolic link occupies its name.
  ASSERT_EQ(symlink("/nonexistent/target", (vault / "b.md").c_str()), 0);
  // The link's target does not exist, so a check that follows links would report the name as free.
  EXPECT_EQ(ObsidianNaming::uniquePath(fs, vault / "b.md"), vault / "b-2.md");
}

}  // namespace
}  // namespace klovi::delivery
