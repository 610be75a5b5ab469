// The pieces every key=value state record and the capture log share: the
// writer's lines, the signed 32-bit reading, and a log's tail.
#include "klovi/voice/quick_notes/state_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klovi::voice::state_files {
namespace {

using Time = std::chrono::system_clock::time_point;

// The cast to the clock's own duration drops what is finer than one tick; a fraction such as the
// .9 used below survives it, so the writer under test is what has to drop it.
Time at(double seconds) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds)));
}

TEST(KeyValueWriterTest, WritesPresentFieldsInCallOrderAndLeavesOutTheRest) {
  // An absent value leaves no line at all, not an empty one, and 1700000000.9 is cut to
  // 1700000000, not rounded up.
  EXPECT_EQ(KeyValueWriter()
                .text("reason", "stale-sweep")
                .number("recorder", 812)
                .number("by_pid", std::nullopt)
                .time("recorder_started_at", at(1700000000.9))
                .time("at", std::nullopt)
                .number("signed", -4)
                .lines(),
            "reason=stale-sweep\nrecorder=812\nrecorder_started_at=1700000000\nsigned=-4\n");
  // Times with no whole-second form write no line.
  EXPECT_EQ(KeyValueWriter().time("a", at(0)).time("b", at(-5)).time("c", at(10000000000)).lines(),
            "");
  // The reader gives back the pairs that were written, with values still text: the number 7
  // returns as "7".
  const std::string written = KeyValueWriter().text("kind", "quicknote").number("pid", 7).lines();
  EXPECT_EQ(keyValueLines(written), (KeyValues{{"kind", "quicknote"}, {"pid", "7"}}));
}

TEST(SignedInt32Test, ReadsOnlyWholeThirtyTwoBitDecimals) {
  // The numbers one past each end, 2147483648 and -2147483649, must read as nothing instead of
  // wrapping or being clamped. The lowest value is spelled as a subtraction because 2147483648
  // does not fit an int literal.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(signedInt32(text), expected) << text;
}

TEST(EpochTimeTest, ReadsWholePositiveSecondsTheClockCanHold) {
  using std::chrono::seconds;
  // With a clock that counts nanoseconds in 64 bits, 9223372036 seconds come to
  // 9223372036000000000 ticks, just under the limit of 9223372036854775807; one second more goes
  // over it.
  const std::pair<const char*, std::optional<Time>> cases[] = {
      {"1700000000", Time(seconds(1700000000))},
      {"1", Time(seconds(1))},
      // The last second the clock holds, and the first it cannot: a time
      // past it must not wrap round into a date in the past.
      {"9223372036", Time(seconds(9223372036))},
      {"9223372037", std::nullopt},
      {"9999999999", std::nullopt},
      {"0", std::nullopt},
      {"10000000000", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"17e8", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(epochTime(text), expected) << text;
}

TEST(LogTailTest, KeepsTheLastTenNonEmptyLines) {
  std::string twelve;
  // Each entry is followed by a blank line, so a tail that counted blanks would keep about five
  // entries. Counting only filled lines keeps 3 to 12.
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\n\n", ""},
      {"one", "one"},
      {"one\n\ntwo\n", "one\ntwo"},
      {twelve, "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(logTail(text), expected) << text;
}

}  // namespace
}  // namespace klovi::voice::state_files
