// The two readings of the status files' lines and their number forms, from
// tables.
#include "klovi/menubar/key_value_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace klovi::menubar {
namespace {

using Pairs = KeyValueLines::Pairs;
using Map = std::map<std::string, std::string>;

TEST(KeyValueLinesTest, RawLinesKeepEveryByteAndOrder) {
  EXPECT_EQ(KeyValueLines::raw("pid=1\n\nnoequals\n pid = 2 \nx=a=b"),
            (Pairs{{"pid", "1"}, {" pid ", " 2 "}, {"x", "a=b"}}));
  // A CRLF file is one line: its keys after the first are part of a value.
  EXPECT_EQ(KeyValueLines::raw("pid=1\r\nstarted_at=2\r\n"),
            (Pairs{{"pid", "1\r\nstarted_at=2\r\n"}}));
  // A lone carriage return ends nothing; a lone line feed does.
  EXPECT_EQ(KeyValueLines::raw("a=1\rb=2\nc=3"), (Pairs{{"a", "1\rb=2"}, {"c", "3"}}));
}

TEST(KeyValueLinesTest, TrimmedLinesKeepTheFirstOfAKey) {
  EXPECT_EQ(KeyValueLines::trimmed("  kind = quicknote \nkind=dictation\n =x\nat=\n"),
            (Map{{"kind", "quicknote"}, {"at", ""}}));
  EXPECT_EQ(KeyValueLines::trimmed("no pairs\n\n=only value\n"), std::nullopt);
  EXPECT_EQ(KeyValueLines::trimmed("kind=quicknote\r\nrecorder=4\r\n"),
            (Map{{"kind", "quicknote\r\nrecorder=4"}}));
  // As the marker's writer reads its own lines: every feed cuts.
  EXPECT_EQ(
      KeyValueLines::trimmed("pid=4\r\nstarted_at=9\r\n", KeyValueLines::LineEnds::everyFeedCuts),
      (Map{{"pid", "4"}, {"started_at", "9"}}));
}

TEST(KeyValueLinesTest, DecimalsTakeOneSignAndDigitsOnly) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"１", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(KeyValueLines::int32(text), value) << text;
  EXPECT_EQ(KeyValueLines::int64("9223372036854775807"), 9223372036854775807);
  EXPECT_EQ(KeyValueLines::int64("9223372036854775808"), std::nullopt);
}

TEST(KeyValueLinesTest, EpochSecondsAreOneToTenDigitsAboveZero) {
  using namespace std::chrono;
  using Time = KeyValueLines::EpochTime;
  EXPECT_EQ(KeyValueLines::epochSeconds("1"), Time(seconds(1)));
  EXPECT_EQ(KeyValueLines::epochSeconds("1700000000"), Time(seconds(1700000000)));
  EXPECT_EQ(KeyValueLines::epochSeconds("9999999999"), Time(seconds(9999999999)));
  for (const char* bad : {"", "0", "0000000000", "+1", "-1", "1.5", "1e9", " 1", "12345678901"}) {
    EXPECT_EQ(KeyValueLines::epochSeconds(std::string_view(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(KeyValueLines::epochSeconds(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace klovi::menubar
