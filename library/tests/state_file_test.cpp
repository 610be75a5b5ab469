/*
 * Exercises the readers of the state directory's small key=value files against real files in a
 * temporary folder. The checks build up from raw reading (size cap, file kinds) through line
 * parsing to deciding whether "recording-state" describes a live recording. Liveness is mostly a
 * substituted predicate, so the pid rules can be tested without real processes; the last test uses
 * the default probe.
 */
#include "klovi/library/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Values = std::map<std::string, std::string>;

class StateFileTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return state_.path() + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    klovi::testing::writeFile(at(name), bytes);
  }
  Values keyValues(const std::string& name) { return StateFile::keyValues(fs_, at(name)); }
  // Rewrites the record on each call, then treats alivePid as the one running process.
  std::optional<LiveRecording> live(const std::string& text, std::int32_t alivePid = 4242) {
    put("recording-state", text);
    return StateFile::liveRecording(fs_, state_.path(), zone_,
                                    [alivePid](std::int32_t pid) { return pid == alivePid; });
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // Start times in the record carry no offset, so a fixed zone keeps the expected epoch values the
  // same on every machine.
  platform::TimeZone zone_ = *platform::TimeZone::named("Europe/Berlin");
};

TEST_F(StateFileTest, KeyValueLinesTable) {
  struct Case {
    std::string text;
    Values expected;
  };
  // The rows pin a raw reading: the split is at the first "=", so "k=v=w" gives "v=w"; blanks,
  // quotes, "export" and "#" stay as text; a later line replaces an earlier one; and each of the
  // two invalid UTF-8 bytes becomes its own U+FFFD.
  const std::vector<Case> cases = {
      {"a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"a=1\na=2", {{"a", "2"}}},
      {"k=v=w\n\n\nnoequals\n", {{"k", "v=w"}}},
      {" sp = x \n", {{" sp ", " x "}}},
      {"export A=\"q\"\n#x=1\n=empty\n", {{"export A", "\"q\""}, {"#x", "1"}, {"", "empty"}}},
      // CR LF does not end a line: the first key swallows the rest.
      {"pid=5\r\nmarker=M\r\n", {{"pid", "5\r"}, {"marker", "M\r"}}},
      {"a=\xFF\xFE", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    put("f", c.text);
    EXPECT_EQ(keyValues("f"), c.expected) << "text: " << c.text;
  }
}

TEST_F(StateFileTest, ReadCapIsExactlySixtyFourKiB) {
  const std::string head = "pid=1\n";
  // The head is 6 bytes, so kReadCap - 6 bytes of padding land exactly on the cap and one more
  // goes over it.
  put("at-cap", head + std::string(StateFile::kReadCap - head.size(), 'x'));
  put("over-cap", head + std::string(StateFile::kReadCap - head.size() + 1, 'x'));
  EXPECT_EQ(StateFile::readSmall(fs_, at("at-cap"))->size(), StateFile::kReadCap);
  EXPECT_EQ(keyValues("at-cap").count("pid"), 1u);
  EXPECT_FALSE(StateFile::readSmall(fs_, at("over-cap")));
  // An oversized file is rejected whole, not cut short: even the pid line at its very start is
  // lost.
  EXPECT_TRUE(keyValues("over-cap").empty());
}

TEST_F(StateFileTest, LinksFoldersAndFifosReadAsMissing) {
  put("real", "pid=1\n");
  // The target is a readable file with a valid line, so only being a link can make this read fail.
  ASSERT_EQ(::symlink(at("real").c_str(), at("link").c_str()), 0);
  ASSERT_EQ(::mkdir(at("folder").c_str(), 0700), 0);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "folder", "fifo", "absent"}) {
    EXPECT_FALSE(StateFile::readSmall(fs_, at(name))) << name;
    EXPECT_TRUE(keyValues(name).empty()) << name;
  }
}

TEST_F(StateFileTest, PidRulesDecideWhetherARecordingIsLive) {
  // Only 4242 is alive. A leading "+" parses, but blanks, trailing letters and a leftover carriage
  // return do not; 2147483648 is one above the 32-bit maximum. With repeated keys the last pid
  // decides, which is why the two orders of 1 and 4242 differ.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pid=4242\n", true},        {"pid=+4242\n", true},       {"pid=0\n", false},
      {"pid=-5\n", false},         {"pid= 4242\n", false},      {"pid=4242 \n", false},
      {"pid=2147483648\n", false}, {"pid=\n", false},           {"pid=42a\n", false},
      {"marker=M\n", false},       {"pid=1\npid=4242\n", true}, {"pid=4242\npid=1\n", false},
      {"pid=4243\n", false},       {"pid=4242\r\n", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(live(text).has_value(), expected) << "text: " << text;
  }
  // The predicate would call this pid alive, so the rejection has to come from the sign check.
  EXPECT_FALSE(live("pid=-2147483648\n", -2147483647 - 1)) << "non-positive pids never count";
}

TEST_F(StateFileTest, LiveRecordingCarriesStartAndMarkerAsWritten) {
  // Berlin is at UTC+1 on this date, so 10:00 is 09:00 UTC, or 1709283600.
  EXPECT_EQ(live("pid=4242\nstarted_at=2024-03-01 10:00:00\nmarker=TRANSCRIPT_PENDING_1_2\n"
                 "audio_file=/a.m4a\n"),
            (LiveRecording{4242, 1709283600.0, "TRANSCRIPT_PENDING_1_2"}));
  // Days old still counts while the pid lives; an ISO form with a T does
  // not parse, and the recording counts without a start.
  EXPECT_EQ(live("pid=4242\nstarted_at=2001-01-01 00:00:00\n")->startedAt, 978303600.0);
  EXPECT_EQ(live("pid=4242\nstarted_at=2024-03-01T10:00:00\nmarker=\n"),
            (LiveRecording{4242, std::nullopt, ""}));
  // A missing marker line gives no value, while "marker=" above gives an empty string.
  EXPECT_EQ(live("pid=4242\n"), (LiveRecording{4242, std::nullopt, std::nullopt}));
}

TEST_F(StateFileTest, DefaultLivenessProbesTheRealProcess) {
  put("recording-state", "pid=" + std::to_string(::getpid()) + "\n");
  // Leaving out the predicate selects the default probe; the test's own pid is certain to be
  // running.
  const auto recording = StateFile::liveRecording(fs_, state_.path(), zone_);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->pid, ::getpid());
}

}  // namespace
}  // namespace klovi::library
