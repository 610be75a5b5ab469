/*
 * Checks how transcript text is reduced to lower-case words with single spaces, and the searches
 * that run on the result. Normalizing yields parallel arrays: each output character has a start
 * and an exclusive end that index the raw text, counted in grapheme clusters rather than bytes.
 * Those indices let a match in normalized text be traced back to the raw text, so several tests
 * compare the arrays and not just the joined string. The occurrence search, the word split and the
 * word-run test take lists that have already been split, which is why the helpers here split or
 * normalize their input first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "klovi/structured/normalized_text.h"
#include "transcript_normalization.h"

namespace klovi::structured {
namespace {

namespace TN = TranscriptNormalization;

// One row of the table below; the name is printed when the row fails.
struct NormalizeCase {
  const char* name;
  std::string raw;
  std::string normalized;
};

TEST(TranscriptNormalization, NormalizesToLowerCaseWordsWithSingleSpaces) {
  // Anything that is neither letter nor number acts as a separator, so an apostrophe splits
  // "don't" into two words. Compatibility forms are unfolded (the ligature becomes "fi", the
  // superscript a plain 2) and accents end up composed. Two limits are pinned as well: sharp s
  // stays one letter and does not become "ss", and Arabic-Indic digits keep their own script. Some
  // literals are cut in two because a hex escape would otherwise swallow the letters after it.
  const std::vector<NormalizeCase> cases = {
      {"empty", "", ""},
      {"only punctuation and spaces", " ,.; -- !? ", ""},
      {"apostrophe and exclamation", "Let's ship it!", "let s ship it"},
      {"hyphen", "E-mail", "e mail"},
      {"clock", "12:30", "12 30"},
      {"surrounding punctuation", "  «Hello», world...  ", "hello world"},
      {"full-width capital and digit", "\uFF21\uFF11", "a1"},
      {"ligature", "\uFB01ne", "fine"},
      {"superscript two", "x\u00B2", "x2"},
      {"typographic apostrophe", "don\u2019t", "don t"},
      {"typewriter apostrophe", "don't", "don t"},
      {"dashes", "yes\u2014no\u2013maybe", "yes no maybe"},
      {"combining accent composes",
       "Caf"
       "e\u0301",
       "caf\u00E9"},
      {"precomposed accent", "CAF\u00C9", "caf\u00E9"},
      {"sharp s lower-cases fully", "STRASSE Stra\u00DFe", "strasse stra\u00DFe"},
      {"greek capital", "\u039A\u03B1\u03BB\u03B7", "\u03BA\u03B1\u03BB\u03B7"},
      {"emoji is a separator", "go\U0001F680now", "go now"},
      {"emoji with modifier", "ok \U0001F44D\U0001F3FD done", "ok done"},
      {"tabs and line ends", "a\tb\r\nc\nd", "a b c d"},
      {"arabic-indic digits are numbers", "\u0661\u0662", "\u0661\u0662"},
      {"invalid utf-8 is a separator",
       "ab\xFF"
       "cd",
       "ab cd"},
  };
  for (const NormalizeCase& c : cases) {
    EXPECT_EQ(TN::normalize(std::string_view(c.raw)).text(), c.normalized) << c.name;
  }
}

// The raw text has 8 characters: "a" at 0, six separators at 1 to 6 and "b" at 7. The single
// output space therefore spans 1 to 7, and each end equals the next start.
TEST(TranscriptNormalization, SpaceCoversTheWholeSeparatorRun) {
  const NormalizedText n = TN::normalize(std::string_view("a  --  b"));
  EXPECT_EQ(n.characters, (std::vector<std::string>{"a", " ", "b"}));
  EXPECT_EQ(n.rawStart, (std::vector<std::int64_t>{0, 1, 7}));
  EXPECT_EQ(n.rawEnd, (std::vector<std::int64_t>{1, 7, 8}));
}

// The indices still count the dropped characters: "h" starts at 1 because the bracket holds index
// 0.
TEST(TranscriptNormalization, LeadingAndTrailingSeparatorsLeaveNoSpace) {
  const NormalizedText n = TN::normalize(std::string_view("(Hi!)"));
  EXPECT_EQ(n.characters, (std::vector<std::string>{"h", "i"}));
  EXPECT_EQ(n.rawStart, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(n.rawEnd, (std::vector<std::int64_t>{2, 3}));
}

// Six bytes but five raw characters, so "c" starts at 3 and not at 4.
TEST(TranscriptNormalization, CarriageReturnLineFeedIsOneRawCharacter) {
  const NormalizedText n = TN::normalize(std::string_view("ab\r\ncd"));
  EXPECT_EQ(n.text(), "ab cd");
  EXPECT_EQ(n.rawStart, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(n.rawEnd, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// The raw characters are the accented e at 0, a space, the emoji, a space, and "x" at 4. The space
// in the output covers all three in between, 1 to 4.
TEST(TranscriptNormalization, RawIndicesCountUserPerceivedCharacters) {
  // "é" written as e + combining accent and an emoji with a skin-tone
  // modifier are one raw character each.
  const NormalizedText n = TN::normalize(std::string_view("e\u0301 \U0001F44D\U0001F3FD x"));
  EXPECT_EQ(n.characters, (std::vector<std::string>{"\u00E9", " ", "x"}));
  EXPECT_EQ(n.rawStart, (std::vector<std::int64_t>{0, 1, 4}));
  EXPECT_EQ(n.rawEnd, (std::vector<std::int64_t>{1, 4, 5}));
}

// Starts may therefore repeat: they do not decrease, but they are not strictly increasing. Code
// that maps back to raw text must accept several outputs with one range.
TEST(TranscriptNormalization, ExpansionCarriesItsRawCharacter) {
  // The ligature gives two letters from raw index 1; the fraction one half
  // gives "1", a fraction slash (a separator) and "2", all from raw index 3.
  const NormalizedText n = TN::normalize(std::string_view("a\uFB01 \u00BD"));
  EXPECT_EQ(n.characters, (std::vector<std::string>{"a", "f", "i", " ", "1", " ", "2"}));
  EXPECT_EQ(n.rawStart, (std::vector<std::int64_t>{0, 1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(n.rawEnd, (std::vector<std::int64_t>{1, 2, 2, 3, 4, 4, 4}));
}

TEST(TranscriptNormalization, CanonicallyEquivalentInputsNormalizeAlike) {
  EXPECT_EQ(TN::normalize(std::string_view("Re\u0301sume\u0301")).characters,
            TN::normalize(std::string_view("R\u00C9SUM\u00C9")).characters);
}

TEST(TranscriptNormalization, CharactersSplitsIntoGraphemeClusters) {
  EXPECT_EQ(TN::characters("a\r\nb\u0301\U0001F1E9\U0001F1EA"),
            (std::vector<std::string>{"a", "\r\n", "b\u0301", "\U0001F1E9\U0001F1EA"}));
  EXPECT_TRUE(TN::characters("").empty());
}

// Collects the start indices, counted in grapheme clusters. The callback returns true to end the
// search, and it does so after storing the hit, so a limit of 2 gives exactly two starts.
std::vector<std::int64_t> occurrences(std::string_view pattern, std::string_view text,
                                      std::size_t stopAfter = 100) {
  std::vector<std::int64_t> starts;
  TN::forEachOccurrence(TN::characters(pattern), TN::characters(text), [&](std::int64_t s) {
    starts.push_back(s);
    return starts.size() >= stopAfter;
  });
  return starts;
}

// Overlapping hits count: "abab" is found at 1, 3 and 5. In "aaab" the pattern "aab" fails at 0
// but must still be found at 1, so a mismatch may not skip characters already read. An empty
// pattern has no occurrences.
TEST(TranscriptNormalization, OccurrenceSearchVisitsEveryStartInOrder) {
  EXPECT_EQ(occurrences("aa", "aaaa"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(occurrences("aa", "aaaa", 2), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(occurrences("abab", "xabababab"), (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(occurrences("aab", "aaab aab"), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(occurrences("é", "e\u0301 \u00E9"), (std::vector<std::int64_t>{2}))
      << "raw bytes compare; callers normalize both sides first";
  EXPECT_TRUE(occurrences("", "abc").empty());
  EXPECT_TRUE(occurrences("abcd", "abc").empty());
  EXPECT_TRUE(occurrences("x", "").empty());
}

// Two fields, or three with the hours in front. Each needs at least two ASCII digits, and hours
// may have more, as in "100:00:00"; seconds stop at 59. Nothing may surround the stamp, not even a
// blank or a line end.
TEST(TranscriptNormalization, ClockStamps) {
  for (const char* good : {"12:34", "00:59:59", "100:00:00", "00:00", "59:59"}) {
    EXPECT_TRUE(TN::isClockStamp(good)) << good;
  }
  for (const char* bad :
       {"1:23", "12:3", "12:60", "12:34:", ":12:34", "1:2:3:4", "12:34:60", "1:00:00", "12", "",
        "12:3a", " 12:34", "12:34\r\n", "\u0661\u0662:\u0663\u0664", "12:34:56:78", "+1:23"}) {
    EXPECT_FALSE(TN::isClockStamp(bad)) << bad;
  }
}

std::vector<std::string> wordsOf(std::string_view text) {
  return TN::words(TN::normalize(text).characters);
}

TEST(TranscriptNormalization, WordsSplitNormalizedText) {
  EXPECT_EQ(wordsOf("We ship -- next week!"),
            (std::vector<std::string>{"we", "ship", "next", "week"}));
  EXPECT_TRUE(wordsOf("").empty());
  EXPECT_TRUE(wordsOf("?!").empty());
}

// An empty needle is found nowhere, and a needle longer than the text simply fails.
TEST(TranscriptNormalization, WordRunMustBeContiguousAndWhole) {
  const std::vector<std::string> needle = {"next", "week"};
  EXPECT_TRUE(TN::containsWordRun(needle, wordsOf("we ship next week then")));
  EXPECT_FALSE(TN::containsWordRun(needle, wordsOf("next to last week")));
  EXPECT_FALSE(TN::containsWordRun(needle, wordsOf("nextweek")));
  EXPECT_FALSE(TN::containsWordRun(needle, wordsOf("week next")));
  EXPECT_FALSE(TN::containsWordRun({}, wordsOf("next week")));
  EXPECT_FALSE(TN::containsWordRun(needle, {"next"}));
  // The two spellings differ in bytes, 5 against 6, yet match, unlike in the occurrence search,
  // which compares bytes.
  EXPECT_TRUE(TN::containsWordRun({"caf\u00E9"}, {"caf"
                                                  "e\u0301"}))
      << "words compare by canonical equivalence";
}

}  // namespace
}  // namespace klovi::structured
