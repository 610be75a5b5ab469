// The ended record's bytes, its lenient reader and its refusals, and the
// quit-time stop that writes one ("crash-recovery") before it ends this
// process's own recorder, and touches nothing of anyone else's.
#include "klovi/voice/quick_notes/quick_note_ended_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"

namespace klovi::voice {
namespace {

using Record = QuickNoteEndedRecord;
using std::chrono::seconds;
// Whole seconds since the epoch, the unit of the record's time lines, so at(223) is written as
// at=223.
Record::TimePoint at(std::int64_t s) { return Record::TimePoint(seconds(s)); }

// put and file work on the raw bytes and go round Record, so the writer is checked without its
// reader and the reader without its writer.
class EndedRecordTest : public ::testing::Test {
 protected:
  std::string dir() const { return temp_.path(); }
  void put(const std::string& text) { std::ofstream(Record::path(dir())) << text; }
  // A file that does not exist reads as an empty string, so a test that needs to know it is absent
  // asks the file system instead.
  std::string file() {
    std::ifstream in(Record::path(dir()));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir temp_;
};

TEST_F(EndedRecordTest, WriteGivesTheFiveLinesInTheirOrder) {
  // The reason is trimmed before it is checked: the newline at its end is dropped here, while one
  // between two words makes write refuse further down.
  ASSERT_TRUE(Record::write(fs_, dir(), "  crash-recovery\n", 812, at(100), 640, at(223)));
  EXPECT_EQ(file(),
            "reason=crash-recovery\nrecorder=812\nrecorder_started_at=100\nby_pid=640\nat=223\n");
  // An unknown or out-of-range start is left out; the rest stays.
  ASSERT_TRUE(Record::write(fs_, dir(), "meeting-reap", 9, std::nullopt, -3, at(5)));
  // by_pid is written as given, even -3; it is the reader that drops a negative pid.
  EXPECT_EQ(file(), "reason=meeting-reap\nrecorder=9\nby_pid=-3\nat=5\n");
  // A start before the epoch counts as out of range, so its line is left out and write still
  // succeeds.
  ASSERT_TRUE(Record::write(fs_, dir(), "stale-sweep", 9, at(-5), 1, at(5)));
  EXPECT_EQ(file(), "reason=stale-sweep\nrecorder=9\nby_pid=1\nat=5\n");
}

// Each call breaks one rule: a recorder pid of 0, a time of 0, a negative time, a reason that is
// blank once trimmed, and two reasons with a line break inside. The old content must survive them
// all, so the checks have to come before the file is opened for writing.
TEST_F(EndedRecordTest, WriteRefusesWithoutTouchingTheFile) {
  put("reason=old\n");
  EXPECT_FALSE(Record::write(fs_, dir(), "meeting-reap", 0, at(1), 2, at(3)));
  EXPECT_FALSE(Record::write(fs_, dir(), "meeting-reap", 5, at(1), 2, at(0)));
  EXPECT_FALSE(Record::write(fs_, dir(), "meeting-reap", 5, at(1), 2, at(-7)));
  EXPECT_FALSE(Record::write(fs_, dir(), " \n\t", 5, at(1), 2, at(3)));
  EXPECT_FALSE(Record::write(fs_, dir(), "two\nlines", 5, at(1), 2, at(3)));
  // These bytes are U+2028, the Unicode line separator, which counts as a line break too. The
  // literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_FALSE(Record::write(fs_, dir(),
                             "a\xE2\x80\xA8"
                             "b",
                             5, at(1), 2, at(3)));
  EXPECT_EQ(file(), "reason=old\n");
}

TEST_F(EndedRecordTest, ParseTakesWhatIsGoodAndDropsTheRest) {
  struct Case {
    const char* text;
    std::optional<Record> want;
  };
  // Only the reason is required; any other bad field is just left empty. A line splits at its
  // first =, so "reason = a = b" gives "a = b", and the first of two equal keys wins. 2147483648
  // is one past the largest 32-bit pid and is dropped. Ten digits with leading zeros read as 9,
  // while the eleven digits of 12345678901 are refused.
  const Case cases[] = {
      {"reason=meeting-reap\nrecorder=812\nrecorder_started_at=100\nby_pid=640\nat=223\n",
       Record{"meeting-reap", 812, at(100), 640, at(223)}},
      {"\n  reason = a = b  \n\nrecorder=+7", Record{"a = b", 7, {}, {}, {}}},
      {"reason=first\nreason=second\nrecorder=1\nrecorder=2", Record{"first", 1, {}, {}, {}}},
      {"reason=x\nrecorder=0\nby_pid=-4\nat=12345678901\nrecorder_started_at=1e3",
       Record{"x", {}, {}, {}, {}}},
      {"reason=x\nrecorder=2147483648\nat=0000000009\nnoise\n=v", Record{"x", {}, {}, {}, at(9)}},
      {"recorder=1\nat=2", std::nullopt},
      {"reason=\nrecorder=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Record::parse(c.text), c.want) << c.text;
}

TEST_F(EndedRecordTest, ReadResultTellsAbsentFromDamaged) {
  EXPECT_EQ(Record::readResult(fs_, dir()), Record::ReadResult(Record::Absent{}));
  // A record without a reason is damaged, not absent, although its recorder line is good.
  put("recorder=4\n");
  EXPECT_EQ(Record::readResult(fs_, dir()), Record::ReadResult(Record::Damaged{}));
  put("reason=meeting-reap\nrecorder=4\n");
  EXPECT_EQ(Record::read(fs_, dir()), (Record{"meeting-reap", 4, {}, {}, {}}));
  // clear has to remove the file, or the folder below could not be made at the same name.
  Record::clear(fs_, dir());
  std::filesystem::create_directory(Record::path(dir()));  // a folder is no record
  EXPECT_EQ(Record::readResult(fs_, dir()), Record::ReadResult(Record::Damaged{}));
  std::filesystem::remove(Record::path(dir()));
  std::ofstream(dir() + "/elsewhere") << "reason=x\n";
  // The link leads to a well-formed record and still counts as damaged, so the reader does not
  // follow links at this name.
  std::filesystem::create_symlink(dir() + "/elsewhere", Record::path(dir()));
  EXPECT_EQ(Record::readResult(fs_, dir()), Record::ReadResult(Record::Damaged{}));
  // read folds absent and damaged into one empty result; a caller that must tell them apart needs
  // readResult.
  EXPECT_FALSE(Record::read(fs_, dir()));
}

// The quit-time stop over scripted process operations: which pids are
// recorders, their start times, and every signal sent.
class QuitStopTest : public EndedRecordTest {
 protected:
  QuitStopTest() : clock_(at(5000)) {
    // Every pid counts as alive, so looksLikeRecorder and the lock's owner line alone decide who
    // is signalled.
    deps_.processAlive = [](pid_t) { return true; };
    deps_.looksLikeRecorder = [this](pid_t pid) { return recorders_.count(pid) > 0; };
    // Only 4242 has a known start. Its 4000.5 is written as 4000, and for 5151 the
    // recorder_started_at line is left out.
    deps_.processStartedAt = [](pid_t pid) -> std::optional<double> {
      return pid == 4242 ? std::optional<double>(4000.5) : std::nullopt;
    };
    // Signals are noted and not delivered, since the made-up pids could belong to real processes
    // on the machine running the test.
    deps_.sendSignal = [this](pid_t pid, int sig) { signals_.emplace_back(pid, sig); };
  }
  void quit() {
    QuickNoteCapture::terminateOrphanedRecorderSynchronously(dir(), deps_, fs_, clock_, self_);
  }
  // Passed as this process's own pid: a lock whose first line is 777 is ours.
  const pid_t self_ = 777;
  std::set<pid_t> recorders_{4242, 5151};
  std::vector<std::pair<pid_t, int>> signals_;
  QuickNoteCaptureDeps deps_;
  platform::ManualClock clock_;
};

TEST_F(QuitStopTest, OwnRecorderGetsAnEndedRecordThenSigterm) {
  std::ofstream(dir() + "/quicknote.lock") << "777\nrecorder=4242\n";
  quit();
  EXPECT_EQ(
      file(),
      "reason=crash-recovery\nrecorder=4242\nrecorder_started_at=4000\nby_pid=777\nat=5000\n");
  // One SIGTERM and no SIGKILL, unlike the orphan of a dead owner, which the lock kills outright.
  EXPECT_EQ(signals_, (std::vector<std::pair<pid_t, int>>{{4242, SIGTERM}}));
  EXPECT_TRUE(std::filesystem::exists(dir() + "/quicknote.lock"));  // the next owner reclaims it
}

TEST_F(QuitStopTest, WithoutARecorderLineTheLogsReadyLineNamesIt) {
  std::ofstream(dir() + "/quicknote.lock") << "777\n";
  // The newest ready line is passed over because of its [quicknote] prefix, so the middle one
  // counts. 4242 is a recorder as well, so reading the wrong line would show up as a signal to it.
  std::ofstream(dir() + "/quicknote-capture.log")
      << "ready, pid=1\n[t] ready, pid=5151\n[quicknote] ready, pid=4242\n";
  quit();
  EXPECT_EQ(file(), "reason=crash-recovery\nrecorder=5151\nby_pid=777\nat=5000\n");
  EXPECT_EQ(signals_, (std::vector<std::pair<pid_t, int>>{{5151, SIGTERM}}));
}

TEST_F(QuitStopTest, AnotherOwnersCaptureOrAPidThatIsNoRecorderIsLeftAlone) {
  // In turn: a real recorder under another owner, our own lock naming a pid that is no recorder,
  // our own lock with neither a recorder line nor a log, and a first line that is no pid.
  const char* locks[] = {"778\nrecorder=4242\n", "777\nrecorder=31\n", "777\n", "nobody\n"};
  for (const char* lock : locks) {
    std::ofstream(dir() + "/quicknote.lock") << lock;
    quit();
    EXPECT_FALSE(std::filesystem::exists(Record::path(dir()))) << lock;
    EXPECT_TRUE(signals_.empty()) << lock;
  }
}

}  // namespace
}  // namespace klovi::voice
