// The status-pipe lines the application accepts from an armed recorder, from
// tables, and the recorder's own lines read back through them.
#include "klovi/voice/quick_notes/armed_status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/recorder/armed_lines.h"

namespace klovi::voice::armed {
namespace {

// One table row: a status line and the pid a parser must read from it, with an empty optional
// where the line must be refused.
struct Case {
  std::string line;
  std::optional<std::int32_t> pid;
};

// The digits must follow "pid=" at once and end the line, so a sign or a trailing space refuses
// it. Leading zeros are allowed (007 reads as 7), zero is not a pid, and 2147483648, one past the
// largest 32-bit value, is refused instead of wrapping to a negative number.
TEST(ArmedStatusLineTest, ArmedLineIsTheWholeLineWithAPositive32BitPid) {
  const Case cases[] = {
      {"armed, pid=4242", 4242},
      {"armed, pid=2147483647", 2147483647},
      {"armed, pid=007", 7},
      {"armed, pid=0", std::nullopt},
      {"armed, pid=2147483648", std::nullopt},
      {"armed, pid=99999999999999999999", std::nullopt},
      {"armed, pid=+5", std::nullopt},
      {"armed, pid=-5", std::nullopt},
      {"armed, pid=", std::nullopt},
      {"armed, pid=5 ", std::nullopt},
      {" armed, pid=5", std::nullopt},
      {"xarmed, pid=5", std::nullopt},
      {"armed, pid=5x", std::nullopt},
      {"Armed, pid=5", std::nullopt},
      {"ready, pid=5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(armedPid(c.line), c.pid) << c.line;
}

// Unlike the armed line, this one is searched for inside the text. A match needs digits: "pid=x"
// is passed over and the later 9 is found. Once digits are there they decide, so 2147483648
// refuses the line even though a good pid follows it.
TEST(ArmedStatusLineTest, ReadyLineMayCarryTextBeforeButNeverTheQuicknotePrefix) {
  const Case cases[] = {
      {"ready, pid=4242", 4242},
      {"[2025-03-04T05:06:07Z] ready, pid=31", 31},
      {"ready, pid=31 and more", 31},
      {"ready, pid=x then ready, pid=9", 9},
      {"ready, pid=0", std::nullopt},
      {"ready, pid=2147483648", std::nullopt},
      {"ready, pid=2147483648 ready, pid=9", std::nullopt},
      {"ready, pid=-3", std::nullopt},
      {"ready, pid=", std::nullopt},
      {"[quicknote] ready, pid=31", std::nullopt},
      {"[quicknote]ready, pid=31", std::nullopt},
      {"armed, pid=31", std::nullopt},
      {"ready pid=31", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readyPid(c.line), c.pid) << c.line;
}

// The space after "released" is what marks the line: with it an empty reason still counts, without
// it nothing does.
TEST(ArmedStatusLineTest, ReleasedLineGivesItsWholeLineAsTheReason) {
  EXPECT_EQ(releasedReason("released eof"), "released eof");
  EXPECT_EQ(releasedReason("released "), "released ");
  EXPECT_EQ(releasedReason("released"), std::nullopt);
  EXPECT_EQ(releasedReason(" released eof"), std::nullopt);
  EXPECT_EQ(releasedReason("releasedeof"), std::nullopt);
}

TEST(ArmedStatusLineTest, TheRecordersOwnWordsReadBack) {
  // The lines as the recorder builds them from the shared words.
  EXPECT_EQ(armedPid(std::string(recorder::kArmedPrefix) + "77"), 77);
  EXPECT_EQ(readyPid(std::string(recorder::kReadyPrefix) + "77"), 77);
  for (const char* reason :
       {recorder::kReasonEOF, recorder::kReasonQuit, recorder::kReasonBadLine,
        recorder::kReasonInputDeviceChanged, recorder::kReasonDeviceDisconnected,
        recorder::kReasonSigterm, recorder::kReasonStartFailed}) {
    // No space is added here, so the shared words must themselves supply the one after "released".
    const std::string line = std::string(recorder::kReleasedPrefix) + reason;
    EXPECT_EQ(releasedReason(line), line);
  }
}

}  // namespace
}  // namespace klovi::voice::armed
