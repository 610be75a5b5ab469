/*
 * Checks how a note's Markdown file name is built from a pattern, a title, an instant and a time
 * zone. The pattern has its own validation, render fills in the tokens, and noteFileName gives the
 * finished name with its .md ending. Sanitizing is what keeps the result a single path component
 * of bounded size. Fixed instants keep the expected dates and times independent of the clock and
 * of the machine's own zone.
 */
#include "klovi/delivery/core/note_file_naming.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/platform/clock.h"

namespace klovi::delivery {
namespace {

using platform::TimeZone;

// 2026-03-07 08:05:00 UTC: 09:05 in Berlin, 03:05 in New York.
const auto kMorning = platform::fromUnixSeconds(1772870700);
// 2026-03-07 23:30:00 UTC: already 8 March in Berlin, 00:30.
const auto kLateEvening = platform::fromUnixSeconds(1772926200);

// The id must be one that named() finds, because the result is dereferenced without a check.
TimeZone zone(const char* id) { return *TimeZone::named(id); }

struct ComponentCase {
  std::string input;
  std::string expected;
};

TEST(MarkdownNamingTest, SanitizeComponentMakesOneSafeComponent) {
  // Line feeds, tabs and line separators turn into spaces and runs shrink to one, while slashes
  // and control characters vanish without a gap. The fallback is chosen after the removals: "..."
  // is not empty at first, but losing its leading dots leaves nothing, so it becomes "Meeting".
  const ComponentCase cases[] = {
      {"Weekly sync", "Weekly sync"},
      {"a/b", "ab"},
      {"line\nbreak\tand  tab", "line break and tab"},
      {"  padded  ", "padded"},
      {"a\u2028b\u2029c", "a b c"},
      {"no\u00A0break", "no break"},
      {".hidden", "hidden"},
      {"...", "Meeting"},
      {".\u0301x", ".\u0301x"},  // a dot with a combining mark is another character
      {". .x", ".x"},            // leading dots go before the final trim, so one stays
      {"", "Meeting"},
      {"///\x01\x1B", "Meeting"},
      {"zero\u200Bwidth\uFEFF", "zerowidth"},
      {"C:\\temp: notes", "C:\\temp: notes"},
      {"e\u0301t\u00E9", "\u00E9t\u00E9"},  // composed to NFC
      {"{date} stays", "{date} stays"},
      {"\xFF\xFE", "\uFFFD\uFFFD"},  // bytes that are not UTF-8 never pass through raw
  };
  for (const ComponentCase& c : cases) {
    EXPECT_EQ(MarkdownNaming::sanitizeComponent(c.input), c.expected) << c.input;
  }
}

TEST(MarkdownNamingTest, SanitizeComponentCutsAtCharacterBoundaryWithin120Bytes) {
  EXPECT_EQ(MarkdownNaming::sanitizeComponent(std::string(200, 'a')), std::string(120, 'a'));

  // 41 three-byte characters are 123 bytes: only 40 fit.
  std::string wide;
  for (int i = 0; i < 41; ++i) wide += "\u20AC";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u20AC";
  // Forty times three bytes is exactly 120, so a name that reaches the limit is still allowed.
  EXPECT_EQ(MarkdownNaming::sanitizeComponent(wide), forty);

  // An "e" with a combining accent is one character of 3 bytes (decomposed
  // and without a precomposed form after a "q"): it is kept whole or dropped.
  std::string combining = std::string(118, 'x') + "q\u0301";
  // The input is 118 + 1 + 2 = 121 bytes. Cutting between code points would leave 119 bytes ending
  // in a bare "q", so the expected 118 shows that the accent takes its base letter with it.
  EXPECT_EQ(MarkdownNaming::sanitizeComponent(combining), std::string(118, 'x'));

  // A cut that leaves a trailing space trims it.
  std::string spaced = std::string(119, 'y') + " zz";
  // The space is byte 120 and survives the cut, so trimming has to happen after cutting as well.
  EXPECT_EQ(MarkdownNaming::sanitizeComponent(spaced), std::string(119, 'y'));
}

TEST(MarkdownNamingTest, ValidatePatternReportsTheFirstBrokenRule) {
  struct Case {
    std::string pattern;
    std::optional<std::string> message;
  };
  // Rules are tried in an order that shows in the message. A blank pattern is reported as empty
  // even when it holds a tab, and "{title/x}" is an unknown token because the slash rule covers
  // only text outside braces. Among literals the leftmost bad character decides, which is why the
  // last two rows differ.
  const Case cases[] = {
      {"{date} {time} {title}", std::nullopt},
      {"{date}{date}", std::nullopt},
      {"notes without tokens", std::nullopt},
      {"{title}: \\ backslash", std::nullopt},
      {"", "filename_pattern is empty"},
      {"   ", "filename_pattern is empty"},
      {" \t ", "filename_pattern is empty"},
      {"{Date}",
       "filename_pattern has an unknown token {Date} (expected {date}, {time} or {title})"},
      {"{}", "filename_pattern has an unknown token {} (expected {date}, {time} or {title})"},
      {"{date", "filename_pattern has an unmatched '{'"},
      {"date}", "filename_pattern has an unmatched '}'"},
      {"{da{te}", "filename_pattern has a '{' inside a token"},
      {"{title/x}",
       "filename_pattern has an unknown token {title/x} (expected {date}, {time} or {title})"},
      {"notes/{title}", "filename_pattern literals must not contain '/'"},
      {"a\tb {title}", "filename_pattern literals must not contain control characters"},
      {"a\u200Eb", "filename_pattern literals must not contain control characters"},
      {"x/\x01", "filename_pattern literals must not contain '/'"},
      {"\x01/", "filename_pattern literals must not contain control characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkdownNaming::validatePattern(c.pattern), c.message) << c.pattern;
  }
}

TEST(MarkdownNamingTest, NoteFileNameRendersTokensInTheGivenZone) {
  struct Case {
    std::string pattern;
    std::string title;
    const char* zone;
    std::string expected;
  };
  // A title is inserted as plain text and not scanned for tokens again, so "Plan {date}" keeps its
  // braces. Losing the slashes turns "a/../../etc" into "a....etc", which can no longer climb out
  // of a folder.
  const Case cases[] = {
      {std::string(MarkdownNaming::defaultPattern), "Weekly sync", "Europe/Berlin",
       "2026-03-07 09-05 Weekly sync.md"},
      {std::string(MarkdownNaming::defaultPattern), "", "Europe/Berlin",
       "2026-03-07 09-05 Meeting.md"},
      {std::string(MarkdownNaming::defaultPattern), "//\x07", "Europe/Berlin",
       "2026-03-07 09-05 Meeting.md"},
      {std::string(MarkdownNaming::defaultPattern), "Weekly sync", "America/New_York",
       "2026-03-07 03-05 Weekly sync.md"},
      {"{title} {title}", "Plan {date}", "UTC", "Plan {date} Plan {date}.md"},
      {"{date}_{date}", "ignored", "UTC", "2026-03-07_2026-03-07.md"},
      {"  {title}  ", "x", "UTC", "x.md"},
      {"{title}", "a/../../etc", "UTC", "a....etc.md"},
      {"{title}", "..", "UTC", "Meeting.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkdownNaming::noteFileName(c.pattern, c.title, kMorning, zone(c.zone)), c.expected)
        << c.pattern << " / " << c.title;
  }
}

TEST(MarkdownNamingTest, TokensFollowTheZoneAcrossMidnight) {
  // Berlin is one hour ahead here, so 23:30 becomes 00:30 and the date moves on. Both tokens need
  // the same zone, or a name could pair the new time with the old day.
  EXPECT_EQ(MarkdownNaming::dateToken(kLateEvening, zone("UTC")), "2026-03-07");
  EXPECT_EQ(MarkdownNaming::timeToken(kLateEvening, zone("UTC")), "23-30");
  EXPECT_EQ(MarkdownNaming::dateToken(kLateEvening, zone("Europe/Berlin")), "2026-03-08");
  EXPECT_EQ(MarkdownNaming::timeToken(kLateEvening, zone("Europe/Berlin")), "00-30");
}

TEST(MarkdownNamingTest, RenderedNameIsAlwaysOneBoundedComponent) {
  const std::string longTitle(300, 'T');
  const std::string name =
      MarkdownNaming::render("{date} {title}", longTitle, kMorning, zone("UTC"));
  // The date and its space take 11 bytes, which leaves 109 of the 300 title letters.
  EXPECT_EQ(name.size(), 120u);
  EXPECT_EQ(name.substr(0, 11), "2026-03-07 ");
  EXPECT_EQ(name.find('/'), std::string::npos);
}

}  // namespace
}  // namespace klovi::delivery
