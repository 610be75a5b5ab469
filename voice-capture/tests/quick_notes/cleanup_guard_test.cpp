// The cleanup guard from tables: candidates a model might return for a raw
// transcript, each with the decision the guard must reach; and the
// building blocks whose rules a wrong decision would trace back to.
#include "klovi/voice/quick_notes/cleanup_guard.h"

#include <gtest/gtest.h>

#include <sstream>

#include "quick_notes/cleanup_guard_normalize.h"
#include "quick_notes/cleanup_guard_tokens.h"

namespace klovi::voice {
namespace {

using R = CleanupRejection;

CleanupDecision accepted(std::string text) { return CleanupDecision::accepted(std::move(text)); }
// Takes any kind of rejection, so a table row names just the kind and its values, and wraps it in
// R here.
CleanupDecision rejected(auto reason) { return CleanupDecision::rejected(R{std::move(reason)}); }

std::string describe(const CleanupDecision& decision) {
  std::ostringstream out;
  out << decision;
  return out.str();
}

// A row's expected decision carries the accepted text or the rejection with its numbers, so a
// right refusal with wrong counts still fails.
struct Case {
  const char* what;
  std::string raw;
  std::string cleaned;
  CleanupDecision expected;
};

// Runs every row even after one fails, since EXPECT_EQ does not stop the loop; the row's label
// tells which one it was.
void expectDecisions(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const CleanupDecision decision = CleanupGuard::evaluate(c.raw, c.cleaned);
    EXPECT_EQ(decision, c.expected)
        << c.what << ": got " << describe(decision) << ", expected " << describe(c.expected);
  }
}

// The text accepted is the candidate after trimming, not the raw transcript. Raw texts this short
// may lose no content word, so dropped fillers must not count as content, and "I I" may become "I"
// because the first person is counted once however often it is said.
TEST(CleanupGuardTest, FaithfulTidyingIsAccepted) {
  expectDecisions({
      {"identical, trimmed", "  we ship the build on friday \n", " we ship the build on friday\n",
       accepted("we ship the build on friday")},
      {"fillers dropped", "um so I think we should like ship it you know",
       "I think we should ship it.", accepted("I think we should ship it.")},
      {"stutter collapsed", "I I think we ship friday", "I think we ship Friday.",
       accepted("I think we ship Friday.")},
      {"contraction spelled out", "we'll ship it", "We will ship it.",
       accepted("We will ship it.")},
      {"curly apostrophe", "I can\u2019t come", "I can't come.", accepted("I can't come.")},
      {"canonically equivalent letters", "cafe\u0301 at noon", "Caf\u00e9 at noon.",
       accepted("Caf\u00e9 at noon.")},
      {"a line that alone carries raw words stays", "buy milk. call the plumber",
       "Buy milk.\nCall the plumber.", accepted("Buy milk.\nCall the plumber.")},
  });
}

TEST(CleanupGuardTest, WrappersAreStrippedUnlessTheRawTextWoreThem) {
  // Rows that share these two strings differ only in their wrapping, so a failure there points at
  // the stripping and not at the word rules. The preamble inside a fence also needs the fence
  // taken off first, as only then is the preamble the opening line.
  const std::string raw = "we ship the build on friday";
  const std::string tidy = "We ship the build on Friday.";
  expectDecisions({
      {"code fence with info string", raw, "```text\n" + tidy + "\n```", accepted(tidy)},
      {"bare code fence", raw, "```\n" + tidy + "\n   ```  ", accepted(tidy)},
      {"raw fenced itself", "```\nls -la\n```", "```\nls -la\n```", accepted("```\nls -la\n```")},
      {"preamble", raw, "Here's the cleaned-up version:\n\n" + tidy, accepted(tidy)},
      {"sign-off", raw, tidy + "\nLet me know if you need anything else!", accepted(tidy)},
      {"preamble inside a fence", raw, "```\nSure, here is the tidied text:\n" + tidy + "\n```",
       accepted(tidy)},
      {"straight quotes", raw, "\"" + tidy + "\"", accepted(tidy)},
      {"curly quotes", raw, "\u201C" + tidy + "\u201D", accepted(tidy)},
      {"raw quoted the same way", "\"" + raw + "\"", "\"" + tidy + "\"",
       accepted("\"" + tidy + "\"")},
      {"inner text holds a quote mark", "he said \"go\" today", "\"He said \"go\" today.\"",
       accepted("\"He said \"go\" today.\"")},
  });
}

// MeaningChanged gives the word, its count in the raw text and its count in the candidate. In the
// row with "three" and "four" both counts differ, and "four" is reported because it sorts first.
// MeaningDisplaced covers what those counts miss: swapping "and" with "or" leaves one of each, so
// only their order shows the change. These checks come before the content check: the added "pie"
// and "buns" are not what gets reported.
TEST(CleanupGuardTest, ChangedMeaningIsRefused) {
  expectDecisions({
      {"negation dropped", "I don't want the blue theme", "I do want the blue theme.",
       rejected(R::MeaningChanged{"not", 1, 0})},
      {"contracted negation dropped", "we won't ship on friday", "We will ship on Friday.",
       rejected(R::MeaningChanged{"not", 1, 0})},
      {"number changed", "we need 3 more testers", "We need 4 more testers.",
       rejected(R::MeaningChanged{"3", 1, 0})},
      {"number word changed, first key in code-point order", "we need three testers",
       "We need four testers.", rejected(R::MeaningChanged{"four", 0, 1})},
      {"first person dropped", "I think the build is green", "The build is green.",
       rejected(R::MeaningChanged{"i", 1, 0})},
      {"or added", "bring tea and cake", "Bring tea and cake or pie.",
       rejected(R::MeaningChanged{"or", 0, 1})},
      {"and/or swapped", "tea or coffee and cake", "Tea and coffee or cake.",
       rejected(R::MeaningDisplaced{"or"})},
      {"and repeated", "bring tea and cake or coffee", "Bring tea and cake or coffee and buns.",
       rejected(R::MeaningDisplaced{"and"})},
      {"directions swapped", "move it from the desk to the shelf",
       "Move it to the desk from the shelf.", rejected(R::MeaningDisplaced{"to"})},
      {"direction dropped", "send it to the office", "Send it the office.",
       rejected(R::MeaningDisplaced{"to"})},
      {"direction added", "send the office a note", "Send to the office a note.",
       rejected(R::MeaningDisplaced{"to"})},
  });
}

// TooShort and TooLong give the candidate's words, then the raw text's. Ten raw words allow 5 to
// 15, while two allow as many as 5, so short notes have more room to grow. The content rejections
// give the tokens lost or added, then how many were allowed: twelve raw tokens may lose one,
// eleven none. The 15-word candidate is allowed one added token, though its ten raw words may lose
// none.
TEST(CleanupGuardTest, WordCountsAndContentToleranceFollowTheLength) {
  // The words are all different and none is a filler, number or connective, so word counts and
  // content counts agree and each missing word costs exactly one.
  const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
  const std::string extra = " kilo lima mike november oscar papa";
  const std::string twelve = ten + " kilo lima";
  expectDecisions({
      {"10 raw, 4 words", ten, "alpha bravo charlie delta", rejected(R::TooShort{4, 10})},
      {"10 raw, 5 words pass the word rule", ten, "alpha bravo charlie delta echo",
       rejected(R::ContentDropped{5, 0})},
      {"10 raw, 15 words pass the word rule", ten, ten + " kilo lima mike november oscar",
       rejected(R::ContentInvented{5, 1})},
      {"10 raw, 16 words", ten, ten + extra, rejected(R::TooLong{16, 10})},
      {"2 raw, 5 words pass the word rule", "alpha bravo", "alpha bravo charlie delta echo",
       rejected(R::ContentInvented{3, 0})},
      {"2 raw, 6 words", "alpha bravo", "alpha bravo charlie delta echo foxtrot",
       rejected(R::TooLong{6, 2})},
      {"12 content tokens may lose one", twelve, ten + " kilo", accepted(ten + " kilo")},
      {"but not two", twelve, ten, rejected(R::ContentDropped{2, 1})},
      {"11 content tokens may lose none", ten + " kilo", ten, rejected(R::ContentDropped{1, 0})},
  });
}

// Both size limits report the same kind, as the size found and then the limit: 2000 bytes for the
// raw text, 8000 for the candidate. A fence is removed before the test for emptiness. When the raw
// text is nothing but fillers they count as content, so losing "um" is refused. Punctuation alone
// yields no tokens, which is why a changed mark is refused with counts of zero.
TEST(CleanupGuardTest, SizesEmptinessAndFillerOnlyRaw) {
  expectDecisions({
      {"candidate over 8000 bytes", "we ship", std::string(8001, 'a'),
       rejected(R::OversizedCandidate{8001, 8000})},
      {"raw over 2000 bytes", std::string(2001, 'a'), "we ship",
       rejected(R::OversizedCandidate{2001, 2000})},
      {"raw at 2000 bytes is judged", std::string(2000, 'a'), std::string(2000, 'a'),
       accepted(std::string(2000, 'a'))},
      {"only white space", "we ship", " \n\t \n", rejected(R::Empty{})},
      {"only an empty fence", "we ship", "```\n```", rejected(R::Empty{})},
      {"filler dropped from filler-only raw", "um, okay", "okay",
       rejected(R::ContentDropped{1, 0})},
      {"filler-only raw kept", "um, okay", "Um, okay.", accepted("Um, okay.")},
      {"punctuation-only raw, same", "...", "...", accepted("...")},
      {"punctuation-only raw, other", "...", "!!", rejected(R::ContentInvented{0, 0})},
  });
}

// The details stay at their defaults because the category depends on the kind alone.
TEST(CleanupGuardTest, EveryRejectionNamesItsCategory) {
  const std::vector<std::pair<R, std::string_view>> cases = {
      {R{R::TooShort{}}, "too-short"},
      {R{R::TooLong{}}, "too-long"},
      {R{R::ContentDropped{}}, "content-dropped"},
      {R{R::ContentInvented{}}, "content-invented"},
      {R{R::MeaningChanged{}}, "meaning-changed"},
      {R{R::OversizedCandidate{}}, "oversized-candidate"},
      {R{R::MeaningDisplaced{}}, "meaning-displaced"},
      {R{R::Empty{}}, "empty"},
  };
  for (const auto& [rejection, category] : cases) EXPECT_EQ(rejection.category(), category);
}

// Negations come down to "not", so "Don't" and "nor" compare equal, and "do" leaves no token of
// its own. Outer punctuation goes, but signs that belong to a value stay, as in "$20" and "20%". A
// hyphen between words splits them, while a date keeps its hyphens and remains one token.
TEST(CleanupGuardTokensTest, WordsBecomeTheirComparisonTokens) {
  const std::vector<std::pair<std::string, internal::Tokens>> cases = {
      {"Don't", {"not"}},
      {"shouldn't", {"should", "not"}},
      {"shouldnt", {"should", "not"}},
      {"cannot", {"can", "not"}},
      {"nor", {"not"}},
      {"I\u2019ll", {"i", "will"}},
      {"(it'll)", {"will"}},
      {"e.g.", {"eg"}},
      {"well-known,", {"well", "known"}},
      {"-well", {"-well"}},
      {"-5", {"-5"}},
      {"$20,", {"$20"}},
      {"(3.5)", {"3.5"}},
      {"20%.", {"20%"}},
      {"10:30.", {"10:30"}},
      {"2024-01-05", {"2024-01-05"}},
      {"Caf\u00c9", {"caf\u00e9"}},
      {"...", {}},
      {"\u2192", {"\u2192"}},
  };
  for (const auto& [word, tokens] : cases) EXPECT_EQ(internal::wordTokens(word), tokens) << word;
}

TEST(CleanupGuardTokensTest, NumbersAndProtectedCounts) {
  // A leading sign and separators between digits are allowed, and digits of other scripts count
  // too. A number must start with a digit after its sign, so ".5" is refused.
  for (const char* numeric : {"3.5", "1,000", "10:30", "1/2", "2024-01-05", "-5", "+7", "\u0663"}) {
    EXPECT_TRUE(internal::isNumeric(numeric)) << numeric;
  }
  for (const char* other : {"", "-", "3pm", "$20", "20%", "a1", ".5"}) {
    EXPECT_FALSE(internal::isNumeric(other)) << other;
  }
  using Counts = std::map<std::string, std::size_t>;
  EXPECT_EQ(internal::protectedCounts("I said I would"), (Counts{{"i", 1}, {"would", 1}}));
  // Repeats of "not", "if" and a number add up, while "im" adds one to the first person.
  EXPECT_EQ(internal::protectedCounts("not not 5 5 if if im"),
            (Counts{{"5", 2}, {"i", 1}, {"if", 2}, {"not", 2}}));
  // "never" counts as "not", the hyphenated number gives two keys, and the doubled "and" counts
  // once.
  EXPECT_EQ(internal::protectedCounts("twenty-one never and and or"),
            (Counts{{"and", 1}, {"not", 1}, {"one", 1}, {"or", 1}, {"twenty", 1}}));
}

// An Alignment holds the length, then the matched positions in the raw tokens and in the
// candidate's. For a, b, c against a, c that is 2, with raw positions 0 and 2 matched to 0 and 1.
TEST(CleanupGuardTokensTest, AlignmentIsTheLongestCommonSubsequence) {
  using internal::Alignment;
  EXPECT_EQ(internal::align({}, {"a"}), Alignment{});
  EXPECT_EQ(internal::align({"a", "b", "c"}, {"a", "c"}), (Alignment{2, {0, 2}, {0, 1}}));
  // On a tie the walk steps up, so the later raw token is the one matched.
  EXPECT_EQ(internal::align({"x", "x"}, {"x"}), (Alignment{1, {1}, {0}}));
  // Connectives may be dropped, even all of them, but what remains must keep the raw order: a
  // replaced or reordered one fails.
  EXPECT_TRUE(internal::isConnectivePreserving({"and", "or", "and"}, {"and", "and"}));
  EXPECT_TRUE(internal::isConnectivePreserving({"and"}, {}));
  EXPECT_FALSE(internal::isConnectivePreserving({"and"}, {"or"}));
  EXPECT_FALSE(internal::isConnectivePreserving({"or", "and"}, {"and", "or"}));
}

// The info string may be 20 characters long and hold signs such as + and #, but no space or brace;
// the 21-letter one is refused.
TEST(CleanupGuardNormalizeTest, FenceOpenersAndWholeFences) {
  for (const char* opener : {"```", "```python", "  ```c++", "```c#", "````", "\t```text  ",
                             "```abcdefghijklmnopqrst"}) {
    EXPECT_TRUE(internal::isFenceOpener(opener)) << opener;
  }
  for (const char* other : {"``", "```abcdefghijklmnopqrstu", "```py thon", "```json{", "x```"}) {
    EXPECT_FALSE(internal::isFenceOpener(other)) << other;
  }
  EXPECT_TRUE(internal::isWholeOutputFenced("\n```\ncode\n ``` \n"));
  // Four backticks do not close a fence opened with three, and a lone opener is not a whole fence.
  EXPECT_FALSE(internal::isWholeOutputFenced("```\ncode\n````"));
  EXPECT_FALSE(internal::isWholeOutputFenced("```"));
}

}  // namespace
}  // namespace klovi::voice
