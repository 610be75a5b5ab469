/*
 * Runs accessibility_insertion::perform against a scripted element and checks the outcome it
 * reports and the writes it made. The element's value reads as `before` until a write is recorded
 * and as `after` from then on, so one object serves both the reading taken before the write and
 * the check that follows it. The remaining tests cover the counting of occurrences and the
 * splitting of UTF-16 text into chunks.
 */
#include "klovi/voice/dictation/accessibility_insertion.h"

#include <gtest/gtest.h>

#include <vector>

#include "klovi/voice/dictation/live_delay.h"

namespace klovi::voice {
namespace {

using Outcome = AccessibilityInsertionOutcome;

// An element that answers from its fields and records the writes made.
struct ScriptedElement {
  std::optional<bool> settable = true;
  std::optional<QString> before = std::nullopt;
  std::optional<QString> after = std::nullopt;
  std::optional<TextRange> range = std::nullopt;
  bool writeWorks = true;
  std::vector<QString> writes = {};

  AccessibilityTextElement element() {
    // The callbacks hold `this`, so the ScriptedElement must outlive the element made from it.
    // Clearing `writes` brings `before` back and readies the object for another perform.
    return {[this] { return settable; }, [this] { return writes.empty() ? before : after; },
            [this] { return range; },
            [this](const QString& text) {
              writes.push_back(text);
              return writeWorks;
            }};
  }
};

TEST(AccessibilityInsertionTest, UnknownSettableWritesNothing) {
  ScriptedElement e{.settable = std::nullopt, .before = "abc"};
  EXPECT_EQ(accessibility_insertion::perform("x", e.element()), Outcome::notSettable);
  EXPECT_TRUE(e.writes.empty());
}

TEST(AccessibilityInsertionTest, TooLongForVerificationIsNotWritten) {
  // Both cases come to 65,537 characters, 65,536 + 1 here and 65,537 + 0 below, and are turned
  // down before the write.
  ScriptedElement e{.before = QString(65536, 'a'), .range = TextRange{0, 0}};
  EXPECT_EQ(accessibility_insertion::perform("x", e.element()), Outcome::valueTooLarge);
  EXPECT_TRUE(e.writes.empty());
  ScriptedElement longer{.before = QString(65537, 'a')};
  EXPECT_EQ(accessibility_insertion::perform("", longer.element()), Outcome::valueTooLarge);
}

TEST(AccessibilityInsertionTest, CaretAtTheEndIsVerifiedByValue) {
  ScriptedElement e{.before = "hello", .after = "hello world!", .range = TextRange{5, 5}};
  EXPECT_EQ(accessibility_insertion::perform(" world!", e.element()), Outcome::accepted);
  ASSERT_EQ(e.writes.size(), 1u);
  EXPECT_EQ(e.writes[0], " world!");
  e.writes.clear();
  e.after = "hello";
  EXPECT_EQ(accessibility_insertion::perform(" world!", e.element()), Outcome::unchanged);
}

TEST(AccessibilityInsertionTest, UnusableSelectionIsVerifiedByCount) {
  // The range runs to 9 in a value of 5 characters, so it can't say where the text will land. The
  // count decides instead: "ab" occurs twice before and three times after. In "ab xab" it still
  // occurs twice, so even a changed value is reported as unchanged.
  ScriptedElement e{.before = "ab ab", .after = "ab ab ab", .range = TextRange{2, 9}};
  EXPECT_EQ(accessibility_insertion::perform("ab", e.element()), Outcome::accepted);
  e.writes.clear();
  e.after = "ab xab";
  EXPECT_EQ(accessibility_insertion::perform("ab", e.element()), Outcome::unchanged);
}

TEST(AccessibilityInsertionTest, FailuresAfterTheWrite) {
  ScriptedElement refused{.before = "a", .range = TextRange{1, 1}, .writeWorks = false};
  EXPECT_EQ(accessibility_insertion::perform("b", refused.element()), Outcome::writeRefused);
  // The write went through but the value can't be read back, so the text may well be there:
  // unverified, not unchanged.
  ScriptedElement unreadable{.before = "a", .after = std::nullopt, .range = TextRange{1, 1}};
  EXPECT_EQ(accessibility_insertion::perform("b", unreadable.element()), Outcome::unverified);
  ScriptedElement noBaseline{.before = std::nullopt};
  EXPECT_EQ(accessibility_insertion::perform("b", noBaseline.element()),
            Outcome::baselineUnreadable);
}

TEST(AccessibilityInsertionTest, OccurrencesDoNotOverlap) {
  EXPECT_EQ(accessibility_insertion::occurrences("aa", "aaaa"), 2);
  EXPECT_EQ(accessibility_insertion::occurrences("aa", "aaa"), 1);
  EXPECT_EQ(accessibility_insertion::occurrences("", "aaa"), 0);
  EXPECT_EQ(accessibility_insertion::occurrences("b", "aaa"), 0);
}

TEST(UnicodeChunksTest, NeverSplitsASurrogatePair) {
  const auto sizes = [](const std::vector<std::u16string>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& chunk : chunks) out.push_back(chunk.size());
    return out;
  };
  EXPECT_EQ(sizes(live_keys::unicodeChunks(std::u16string(25, u'a'), 20)),
            (std::vector<std::size_t>{20, 5}));
  // The emoji takes two UTF-16 units, 19 + 2 = 21. Filling the first chunk to 20 would cut the
  // pair in half, so it ends at 19.
  EXPECT_EQ(sizes(live_keys::unicodeChunks(std::u16string(19, u'a') + u"\U0001F642", 20)),
            (std::vector<std::size_t>{19, 2}));
  EXPECT_TRUE(live_keys::unicodeChunks(u"abc", 0).empty());
  EXPECT_TRUE(live_keys::unicodeChunks(u"", 20).empty());
}

}  // namespace
}  // namespace klovi::voice
