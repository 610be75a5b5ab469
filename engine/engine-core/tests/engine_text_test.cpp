/*
 * Pins down the engine's text helpers with literal bytes: UTF-8 checking and repair, trimming,
 * counting words and user-perceived characters, reducing text to lowercase letters, and quoting.
 * Non-ASCII input is written as hex escapes, so the exact bytes under test can be seen.
 */
#include "klovi/engine/internal/engine_text.h"

#include <gtest/gtest.h>

namespace klovi::engine::text {
namespace {

TEST(EngineTextTest, ChecksUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x99", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(isValidUtf8(bytes), valid) << bytes;
  // The stray byte is replaced by U+FFFD and its neighbours stay. The literals are split before
  // "b" because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(repairedUtf8("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(EngineTextTest, TrimsAndCountsWordsAtUnicodeWhiteSpace) {
  // U+3000 ideographic space and U+00A0 no-break space are white space.
  EXPECT_EQ(trimmed("\xE3\x80\x80 \t\na b\xC2\xA0\r\n"), "a b");
  EXPECT_EQ(trimmed(" \n "), "");
  // The bytes between "one" and "two" are U+2003, an em space, so it must separate words just as
  // the tab does.
  EXPECT_EQ(wordCount("  one\xE2\x80\x83two\tthree  "), 3u);
  EXPECT_EQ(wordCount(" \n"), 0u);
}

TEST(EngineTextTest, CountsUserPerceivedCharacters) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},
      {"caf\xC3\xA9", 4},                                    // precomposed é
      {"cafe\xCC\x81", 4},                                   // e + combining acute
      {"\xF0\x9F\x8E\x99\xEF\xB8\x8F", 1},                   // emoji + variation selector
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!", 2},  // ZWJ sequence, then "!"
  };
  for (const auto& [s, n] : cases) EXPECT_EQ(graphemeCount(s), n) << s;
  // The fourth character is "e" plus its combining accent, so the cut falls after both and drops
  // only the "s". Asking for more than there is returns the whole text.
  EXPECT_EQ(firstGraphemes("cafe\xCC\x81s", 4), "cafe\xCC\x81");
  EXPECT_EQ(firstGraphemes("ab", 5), "ab");
}

TEST(EngineTextTest, KeepsLowercasedLetters) {
  EXPECT_EQ(lettersLowercased("OK! 2x"), "okx");
  // With the flag set, digits and the hyphen are kept too, but the space is still dropped.
  EXPECT_EQ(lettersLowercased("Lock-Contended 2", true), "lock-contended2");
  EXPECT_EQ(lettersLowercased("\xC3\x89t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(EngineTextTest, QuotesALiteralAsTheSystemPrintsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"--segments", "\"--segments\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quotedLiteral(text), quoted) << text;
}

}  // namespace
}  // namespace klovi::engine::text
