// The recorder's level file read as the heads-up display's meter reads it:
// real files in a temporary folder (fixed-width records as klovi-recorder
// writes them, stale ones, links, pipes, oversize and garbage), the record
// grammar, the display scale, the meter's smoothing and the elapsed text.
#include "klovi/voice/capture/capture_level_parser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/capture/hud_view_state.h"
#include "klovi/voice/capture/level_meter.h"
#include "klovi/voice/capture/quick_note_model_prep.h"

namespace klovi::voice {
namespace {

using Clock = std::chrono::system_clock;
using klovi::testing::writeFile;

// One 32-byte record: the tag, a blank, the amplitude, blanks to byte 31
// and a line feed.
std::string record(const std::string& amplitude) {
  // The tag and its blank take 12 bytes, so "0.250000" makes 20; resize adds 11 blanks to reach 31
  // and the line feed makes 32. An amplitude of more than 19 characters would be cut here without
  // notice.
  std::string line = "klovi-level " + amplitude;
  line.resize(31, ' ');
  return line + "\n";
}

// Gives the file's own modification time on the system clock, so that ages in these tests count
// from the time stamp the file really has. When stat fails, the test is marked failed and the
// result is the epoch.
Clock::time_point modified(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

class CaptureLevelFileTest : public ::testing::Test {
 protected:
  // Hands the reader a "now" of the modification time plus the age, not the real time, so the
  // freshness limit is hit exactly however slowly the test runs.
  std::optional<double> readAfter(double ageSeconds) {
    return CaptureLevelParser::readLevel(
        fs_, path_,
        modified(path_) +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ageSeconds)),
        CaptureLevelParser::staleAfter);
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir dir_;
  std::string path_ = dir_ / "quicknote-level";
};

// 0.25 has the exact root 0.5, so plain equality holds. Past the limit the answer is 0.0 and not
// none: the meter falls to rest while the file is still there.
TEST_F(CaptureLevelFileTest, AFreshRecordReadsOnTheDisplayScaleAndAStaleOneAsSilence) {
  writeFile(path_, record("0.250000"));
  EXPECT_EQ(readAfter(0.1), 0.5);
  EXPECT_EQ(readAfter(0.75), 0.5) << "the limit itself is still fresh";
  EXPECT_EQ(readAfter(0.8), 0.0);

  writeFile(path_, record("0.000000"));
  EXPECT_EQ(readAfter(0.1), 0.0) << "silence is a meter at rest, not a missing one";
}

// The cases share one path, so an entry of one kind is removed before the next kind is made there.
// The missing-file case passes the real time because readAfter needs a file to stat.
TEST_F(CaptureLevelFileTest, WhatIsNoLevelFileReadsAsNone) {
  EXPECT_EQ(CaptureLevelParser::readLevel(fs_, path_, Clock::now(), 0.75), std::nullopt)
      << "missing";

  ::mkdir(path_.c_str(), 0700);
  EXPECT_EQ(CaptureLevelParser::readLevel(fs_, path_, Clock::now(), 0.75), std::nullopt)
      << "folder";
  ::rmdir(path_.c_str());

  const std::string real = dir_ / "real-level";
  writeFile(real, record("0.250000"));
  ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
  // The target holds a good record written just now, so the refusal has to come from the path
  // being a link.
  EXPECT_EQ(CaptureLevelParser::readLevel(fs_, path_, Clock::now(), 0.75), std::nullopt) << "link";
  ::unlink(path_.c_str());

  // A pipe nobody writes to must not hold the reader.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(CaptureLevelParser::readLevel(fs_, path_, Clock::now(), 0.75), std::nullopt) << "pipe";
  ::unlink(path_.c_str());

  // The record at the front stays valid and blanks follow it, so size alone decides: 4097 bytes
  // are refused, 4096 are read.
  std::string padded = record("0.250000");
  padded.resize(4097, ' ');
  writeFile(path_, padded);
  EXPECT_EQ(readAfter(0), std::nullopt) << "4097 bytes";
  padded.resize(4096);
  writeFile(path_, padded);
  EXPECT_EQ(readAfter(0), 0.5) << "4096 bytes";

  writeFile(path_, "klovi-level 0.25\xff\xfe\n");
  EXPECT_EQ(readAfter(0), std::nullopt) << "not UTF-8";
  writeFile(path_, "");
  EXPECT_EQ(readAfter(0), std::nullopt) << "empty";
  writeFile(path_, "klovi-level loud\n");
  EXPECT_EQ(readAfter(0), std::nullopt) << "no number";
}

// The number ends at a blank, a tab, a line feed or the end of the text, and words after it are
// ignored. A value above 1 is cut to 1, as 7 shows, while a negative one is refused. The tag needs
// a blank behind it: a tab there fails although a tab after the number passes.
TEST(CaptureLevelParserTest, RecordsParseFromATable) {
  const std::pair<std::string, double> good[] = {
      {"klovi-level 0.250000", 0.25},
      {record("0.040000"), 0.04},
      {"   klovi-level    0.04 and words after\n", 0.04},
      {"klovi-level 0.5\tmore", 0.5},
      {"klovi-level 7", 1.0},
      {"klovi-level 0", 0.0},
      {"klovi-level +0.1", 0.1},
      {"klovi-level 1e-2", 0.01},
  };
  for (const auto& [text, amplitude] : good) {
    EXPECT_EQ(CaptureLevelParser::parseLevelRecord(text), amplitude) << text;
  }
  const std::string bad[] = {
      "klovi-level",      "klovi-level ",
      "klovi-level loud", "klovi-level -0.1",
      "klovi-level nan",  "klovi-level inf",
      "klovi-level\t0.5", "klovi-levels 0.5",
      "level 0.5",        "",
      "klovi-level 0.5x", "klovi-level 0,5",
  };
  for (const std::string& text : bad) {
    EXPECT_EQ(CaptureLevelParser::parseLevelRecord(text), std::nullopt) << text;
  }
}

// The root of 0.04 may differ in its last bit, hence the looser comparison. 4 would give 2 and is
// capped; -1, which has no real root, gives 0.
TEST(CaptureLevelParserTest, TheDisplayScaleIsTheSquareRootCappedAtOne) {
  EXPECT_DOUBLE_EQ(CaptureLevelParser::displayLevel(0.04), 0.2);
  EXPECT_EQ(CaptureLevelParser::displayLevel(1), 1.0);
  EXPECT_EQ(CaptureLevelParser::displayLevel(4), 1.0);
  EXPECT_EQ(CaptureLevelParser::displayLevel(0), 0.0);
  EXPECT_EQ(CaptureLevelParser::displayLevel(-1), 0.0);
}

// The fall is 2.5 per second: from 0.8, a tenth of a second gives 0.8 - 0.25 = 0.55, and a whole
// second stops at the sample, 0.1. A previous level of 2.0 is first cut to 1, giving 0.75. A NaN
// previous counts as none; a NaN sample with a negative time leaves 0.8 standing.
TEST(LevelMeterTest, TheMeterJumpsUpAndFallsAtItsReleaseRate) {
  struct Case {
    std::optional<double> previous;
    double sample;
    double dt;
    double shown;
  };
  const Case cases[] = {
      {0.8, 0.1, 0.1, 0.55}, {0.8, 0.1, 0.0, 0.8}, {std::nullopt, 0.1, 0.1, 0.1},
      {0.2, 0.9, 0.1, 0.9},  {0.8, 0.1, 1.0, 0.1}, {0.8, 0.0, 1.0, 0.0},
      {0.8, NAN, -1, 0.8},   {NAN, 0.3, 0.1, 0.3}, {2.0, 0.0, 0.1, 0.75},
      {0.5, 3.0, 0.1, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LevelMeter::hold(c.previous, c.sample, c.dt), c.shown, 1e-12)
        << c.previous.value_or(-1) << " " << c.sample << " " << c.dt;
  }
}

TEST(HUDViewStateTest, ElapsedTimeIsMinutesAndTwoDigitSeconds) {
  // Minutes don't roll over into hours, so 3600 seconds read 60:00, and a negative time reads as
  // zero.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0:00"}, {9, "0:09"}, {59, "0:59"}, {75, "1:15"}, {3600, "60:00"}, {-3, "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(HUDViewState::formatElapsed(seconds), text);
}

TEST(QuickNoteModelPrepTest, EachReportedPhaseShowsItsPreparation) {
  EXPECT_EQ(modelPrepFor(ASRModelPhase::preparing), QuickNoteModelPrep::preparing);
  EXPECT_EQ(modelPrepFor(ASRModelPhase::downloading), QuickNoteModelPrep::downloading);
  EXPECT_EQ(modelPrepFor(ASRModelPhase::waitingForLock), QuickNoteModelPrep::waitingForOtherWork);
  // A ready model has nothing left to prepare, so the answer is none.
  EXPECT_EQ(modelPrepFor(ASRModelPhase::ready), std::nullopt);
}

}  // namespace
}  // namespace klovi::voice
