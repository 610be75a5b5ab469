// The readers of the other programs' status files, on real files in a
// temporary state folder, naming real processes: the stand-in copied as
// klovi-recorder (and under other names), this test itself, and processes
// that have ended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "klovi/menubar/capture_activity.h"
#include "klovi/menubar/meeting_launch.h"
#include "klovi/menubar/pipeline_status.h"
#include "klovi/menubar/process_facts.h"
#include "klovi/menubar/recording_state.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/time_zone.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/standin.h"

namespace klovi::menubar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Each test gets a fresh object, and so a state folder of its own. The pattern is the same
// throughout: write a file into state(), then ask the matching reader, which gets the same folder
// and process facts each time, so that only the file's text and the processes it names decide the
// answer.
class StatusFilesTest : public ::testing::Test {
 protected:
  StatusFilesTest() { std::filesystem::create_directories(state()); }

  std::string state() const { return tmp_ / "state"; }
  std::string file(const char* name) const { return state() + "/" + name; }
  void write(const char* name, const std::string& text) {
    klovi::testing::writeFile(file(name), text);
  }
  // The zone is UTC whatever the machine's own, so a written started_at maps to one fixed second
  // that a test can spell out.
  std::optional<RecordingInfo> recording() {
    return RecordingState::current(fs_, state(), zone_, facts_);
  }
  std::optional<PipelineStatusRecord> pipeline() {
    return PipelineStatusRecord::current(fs_, state(), facts_);
  }
  // The pid of a process that has ended and been reaped.
  pid_t deadPid() {
    // Runs under the recorder's name, so that a file naming this pid can be refused only because
    // the process is gone, not because of what it was called.
    testing::Standin gone(tmp_ / "gone/klovi-recorder");
    gone.process().kill(SIGKILL);
    // A killed child keeps its pid as a zombie until it is waited for; without this step the
    // process table could still list it.
    gone.process().wait();
    return gone.pid();
  }
  static std::string pidLine(pid_t pid) { return "pid=" + std::to_string(pid) + "\n"; }

  klovi::testing::TempDir tmp_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::TimeZone zone_ = platform::TimeZone::utc();
  ProcessFacts facts_{platform::ProcessTable::system()};
};

TEST_F(StatusFilesTest, ARecordingStandsWhileItsPidIsALiveRecorder) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  const std::string pid = pidLine(recorder.pid());
  write("recording-state", pid + "marker=TRANSCRIPT_PENDING_1_2\n");
  // The marker line has no part in the result, and a missing started_at leaves the start empty
  // without costing the recording.
  EXPECT_EQ(recording(), (RecordingInfo{recorder.pid(), std::nullopt}));

  write("recording-state", pid + "started_at=2025-03-04 09:05:07\n");
  // 2025-03-04 00:00:00 UTC is second 1741046400; 9 h 5 min 7 s add 32707, which gives 1741079107.
  EXPECT_EQ(recording(),
            (RecordingInfo{recorder.pid(), Clock::time_point(std::chrono::seconds(1741079107))}));
  // Another form of the time leaves it out; the recording stands.
  write("recording-state", pid + "started_at=2025-03-04T09:05:07\n");
  EXPECT_EQ(recording(), (RecordingInfo{recorder.pid(), std::nullopt}));
  // Well formed, but a system_clock that counts nanoseconds in 64 bits ends in the year 2262, so
  // this time cannot be held. It is dropped like an unreadable one.
  write("recording-state", pid + "started_at=9999-12-31 23:59:59\n");
  EXPECT_EQ(recording(), (RecordingInfo{recorder.pid(), std::nullopt}));

  // Of two pid lines the last counts, valid or not.
  const std::string dead = pidLine(deadPid());
  write("recording-state", dead + pid);
  EXPECT_TRUE(recording().has_value());
  write("recording-state", pid + dead);
  EXPECT_EQ(recording(), std::nullopt);
  // The digits before "ab" are not taken as pid 12, and the reader does not fall back to the good
  // line above.
  write("recording-state", pid + "pid=12ab\n");
  EXPECT_EQ(recording(), std::nullopt);

  // A folder named klovi-recorder counts as the recorder's name.
  testing::Standin inFolder(tmp_ / "klovi-recorder.app/bin/capture");
  write("recording-state", pidLine(inFolder.pid()));
  EXPECT_TRUE(recording().has_value());
}

// Almost every text here is one step away from a good file, so a case that starts to pass points
// at the single check that was lost. The recorder stays alive throughout, which rules out a dead
// process as the reason wherever its pid is used.
TEST_F(StatusFilesTest, BadRecordingStateFilesReadAsNoRecording) {
  testing::Standin recorder(tmp_ / "install/bin/klovi-recorder");
  // Alive for the whole test, so its program name is the only ground for refusing it.
  testing::Standin foreign(tmp_ / "install/bin/klovi-app");
  const std::string pid = pidLine(recorder.pid());
  // Where a good pid line comes first, the fault after it must spoil the whole file: an empty
  // second pid replaces the first, and one invalid byte in an unrelated line is enough. The
  // oversized text exceeds the limit by just the length of its pid line.
  const std::pair<const char*, std::string> cases[] = {
      {"a dead pid", pidLine(deadPid())},
      {"a live program that is no recorder", pidLine(foreign.pid())},
      {"pid 0", "pid=0\n"},
      {"a blank before the pid", "pid= " + std::to_string(recorder.pid()) + "\n"},
      {"CRLF lines are one line", "pid=" + std::to_string(recorder.pid()) + "\r\nmarker=x\r\n"},
      {"an empty pid after a good one", pid + "pid=\n"},
      {"not UTF-8", pid + "marker=\xff\n"},
      {"larger than 64 KiB", pid + std::string(RecordingState::kMaxBytes, '#')},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    write("recording-state", text);
    EXPECT_EQ(recording(), std::nullopt) << name;
  }
  // Exactly 64 KiB is still a status file.
  write("recording-state", pid + std::string(RecordingState::kMaxBytes - pid.size(), '#'));
  EXPECT_TRUE(recording().has_value());

  // A link to a good file, a folder and a FIFO (never waited on) are none.
  write("good", pid);
  // Each kind of entry takes the same name in turn, and creating a link, folder or FIFO fails
  // while the name is still in use.
  std::filesystem::remove(file("recording-state"));
  std::filesystem::create_symlink(file("good"), file("recording-state"));
  EXPECT_EQ(recording(), std::nullopt) << "a link";
  std::filesystem::remove(file("recording-state"));
  std::filesystem::create_directory(file("recording-state"));
  EXPECT_EQ(recording(), std::nullopt) << "a folder";
  std::filesystem::remove(file("recording-state"));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A reader
  // that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file("recording-state").c_str(), 0600), 0);
  EXPECT_EQ(recording(), std::nullopt) << "a FIFO";
  std::filesystem::remove(file("recording-state"));
  EXPECT_EQ(recording(), std::nullopt) << "no file";
}

// Only parse() is under test: it looks at the text and asks nothing about processes, so pid 7 need
// not exist. Whether a record stands is decided later, by current().
TEST_F(StatusFilesTest, PipelineRecordsKeepOnlyTheFieldsTheyGetRight) {
  // A repeated field takes its last line even when that one is bad: -3 wipes out 40, and
  // "Summarizing" wipes out "summarizing", as case matters. A percent has at most three digits and
  // ends at 100, so 007 reads as 7 while 0100 is refused although its value would fit. A phase is
  // free text and may be empty here; a stage must be a known word.
  const struct {
    const char* text;
    PipelineStatusRecord record;
  } cases[] = {
      {"pid=7\nphase=transcribing\npct=40\nstage=transcribing\nmarker=M\n",
       {7, "transcribing", 40, "transcribing"}},
      {"phase=\npct=100\n", {std::nullopt, "", 100, std::nullopt}},
      {"pct=101\nstage=exporting\n", {}},
      {"pct=40\npct=-3\n", {}},
      {"pct=0100\n", {}},
      {"pct=5 \n", {}},
      {"pct=007\nstage=summarizing\n", {std::nullopt, std::nullopt, 7, "summarizing"}},
      {"stage=summarizing\nstage=Summarizing\n", {}},
      {"phase=a\nphase=b\n", {std::nullopt, "b", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(PipelineStatusRecord::parse(c.text), c.record) << c.text;
}

TEST_F(StatusFilesTest, APipelineStandsWhileItsPidLivesWithAPhase) {
  // This test's own process serves as the live one. It is not called klovi-recorder, so the
  // pipeline's pid has to be alive but needs no particular program name, unlike a recording's.
  const std::string self = pidLine(::getpid());
  write("pipeline-status", self + "phase=summarizing\npct=12\n");
  ASSERT_TRUE(pipeline().has_value());
  EXPECT_EQ(pipeline()->phase, "summarizing");
  EXPECT_EQ(pipeline()->percent, 12);
  // A bad percent leaves the rest standing.
  write("pipeline-status", self + "phase=summarizing\npct=0100\n");
  ASSERT_TRUE(pipeline().has_value());
  EXPECT_EQ(pipeline()->percent, std::nullopt);

  // Here a missing or empty phase voids the record, though parse() accepts both. In the last text
  // the pid line ends in a plain line feed and is good; what follows counts as a single line that
  // begins with a carriage return, so no phase is found.
  for (const std::string& bad : {self + "phase=\n", self, pidLine(deadPid()) + "phase=queued\n",
                                 std::string("phase=queued\n"), self + "phase=queued\nnot=\xff\n",
                                 self + "\r\nphase=queued\r\n"}) {
    write("pipeline-status", bad);
    EXPECT_EQ(pipeline(), std::nullopt) << bad;
  }
  std::filesystem::remove(file("pipeline-status"));
  ASSERT_EQ(::mkfifo(file("pipeline-status").c_str(), 0600), 0);
  EXPECT_EQ(pipeline(), std::nullopt) << "a FIFO";
}

TEST_F(StatusFilesTest, AMeetingLaunchCountsForThirtySecondsOfALiveStarter) {
  // The time is passed in, so the limits can be tested to the second without waiting. This second
  // is 2027-01-15 08:00:00 UTC.
  const Clock::time_point now(std::chrono::seconds(1800000000));
  const auto launching = [&](const std::string& text) {
    write("meeting-starting", text);
    return MeetingLaunch::inProgress(fs_, state(), now, facts_);
  };
  const std::string self = pidLine(::getpid());
  EXPECT_TRUE(launching(self + "started_at=1800000000\n"));
  // Exactly 30 seconds old still counts; the next line is 31 seconds old and does not.
  EXPECT_TRUE(launching(self + "started_at=1799999970\n"));
  EXPECT_FALSE(launching(self + "started_at=1799999969\n"));
  // A start even one second ahead of now is refused, so a file from the future cannot hold a
  // launch open.
  EXPECT_FALSE(launching(self + "started_at=1800000001\n"));
  // The very same moment as now, written as a date: it is refused for its form, since this file
  // carries plain seconds and recording-state carries dates.
  EXPECT_FALSE(launching(self + "started_at=2027-01-15 08:00:00\n"));
  // The largest 64-bit number has to be turned away without overflowing when it is converted to a
  // clock time or compared with now.
  EXPECT_FALSE(launching(self + "started_at=9223372036854775807\n"));
  EXPECT_FALSE(launching(self));
  EXPECT_FALSE(launching(pidLine(deadPid()) + "started_at=1800000000\n"));
  EXPECT_FALSE(launching("pid=-4\nstarted_at=1800000000\n"));

  // Exactly 4096 bytes is read; one more, or a link to a good file, is not.
  std::string full = self + "started_at=1800000000\n";
  // The signs form a last line of their own, without a line feed, and bring the text to the limit
  // exactly.
  full += std::string(MeetingLaunch::kMaxBytes - full.size(), '#');
  EXPECT_TRUE(launching(full));
  EXPECT_FALSE(launching(full + "#"));
  write("good", self + "started_at=1800000000\n");
  std::filesystem::remove(file("meeting-starting"));
  std::filesystem::create_symlink(file("good"), file("meeting-starting"));
  // Asked directly, because launching() would first write to meeting-starting, which is now the
  // link.
  EXPECT_FALSE(MeetingLaunch::inProgress(fs_, state(), now, facts_));
}

// An activity needs two files at once, a fresh quicknote-level and a valid quicknote-activity, so
// each test keeps one of them good while it varies the other. All ages are measured from now_,
// taken once per test, and not from the moment of the read.
class CaptureActivityTest : public StatusFilesTest {
 protected:
  // The level file modified `offset` after `now_`.
  void level(std::chrono::milliseconds offset) {
    write("quicknote-level", "0.5\n");
    // Has to follow the write, which stamps the file with the real time. Setting the time outright
    // gives exact ages without sleeping.
    ASSERT_TRUE(fs_.setModified(file("quicknote-level"), now_ + offset).has_value());
  }
  std::optional<CaptureActivity> read() {
    return CaptureActivityReader::read(fs_, state(), now_, facts_);
  }
  // The record of a capture by `recorder`, begun `at`.
  std::string record(pid_t recorder, std::int64_t recorderStartedAt, std::int64_t at,
                     const std::string& kind = "quicknote") {
    // The kind line comes first, and a test below relies on that to cut it off by length.
    return "kind=" + kind + "\nrecorder=" + std::to_string(recorder) +
           "\nrecorder_started_at=" + std::to_string(recorderStartedAt) +
           "\nby_pid=1\nat=" + std::to_string(at) + "\n";
  }
  static std::int64_t startSecond(pid_t pid) {
    // Whole seconds, as the record carries them. The process must still be running when this is
    // asked.
    return static_cast<std::int64_t>(*platform::ProcessTable::system().startedAt(pid));
  }

  Clock::time_point now_ = Clock::now();
  // Rounded down, so a capture begun at this second is never after now_, while one begun a second
  // later always is. It is computed from now_ and must stay declared after it.
  std::int64_t nowSeconds_ =
      std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
};

TEST_F(CaptureActivityTest, TheLevelFileMustBeFresh) {
  testing::Standin recorder(tmp_ / "bin/klovi-recorder");
  // Written once and valid throughout, so read() can change its answer only with the age of the
  // level file.
  write("quicknote-activity", record(recorder.pid(), startSecond(recorder.pid()), nowSeconds_));
  // The window is lopsided: a file may be 750 ms old but not 800, and may lie a full second ahead
  // of now but not 1100 ms. Negative offsets are the past.
  const std::pair<std::chrono::milliseconds, bool> cases[] = {
      {0ms, true}, {-750ms, true}, {-800ms, false}, {900ms, true}, {1000ms, true}, {1100ms, false}};
  for (const auto& [offset, fresh] : cases) {
    level(offset);
    EXPECT_EQ(CaptureActivityReader::levelIsFresh(fs_, state(), now_), fresh) << offset.count();
    EXPECT_EQ(read().has_value(), fresh) << offset.count();
  }
  // A link to a fresh level file is none.
  std::filesystem::rename(file("quicknote-level"), file("level-elsewhere"));
  // The rename keeps the time of the last case, 1100 ms ahead, which is stale by itself. With the
  // target fresh again, only the link can be the reason for the refusal.
  ASSERT_TRUE(fs_.setModified(file("level-elsewhere"), now_).has_value());
  std::filesystem::create_symlink(file("level-elsewhere"), file("quicknote-level"));
  EXPECT_FALSE(CaptureActivityReader::levelIsFresh(fs_, state(), now_));
}

TEST_F(CaptureActivityTest, AnActivityNamesTheRecorderThatStartedInItsSecond) {
  testing::Standin recorder(tmp_ / "bin/klovi-recorder");
  const pid_t pid = recorder.pid();
  const std::int64_t started = startSecond(pid);
  level(0ms);
  write("quicknote-activity", record(pid, started, nowSeconds_ - 7, "dictation"));
  EXPECT_EQ(read(), (CaptureActivity{CaptureActivityKind::dictation,
                                     Clock::time_point(std::chrono::seconds(nowSeconds_ - 7))}));
  // Blanks around key and value are dropped, and of two kind lines the first counts, whereas in
  // recording-state the last pid does. The cut of 15 removes "kind=quicknote" and its line feed
  // from the record, leaving the two kind lines written here.
  write("quicknote-activity",
        " kind = quicknote \nkind=dictation\n" + record(pid, started, nowSeconds_).substr(15));
  ASSERT_TRUE(read().has_value());
  EXPECT_EQ(read()->kind, CaptureActivityKind::quickNote);

  // The level file stays fresh, so each refusal comes from the record. The pid alone is not
  // enough, since the system reuses pids; the start second tells two holders apart. 9999999999
  // still has ten digits but falls in 2286, past the end of a nanosecond clock. The eleven-digit
  // start is the true one with a zero in front, refused for its length alone.
  const std::pair<const char*, std::string> refused[] = {
      {"a reused pid: another start second", record(pid, started + 1, nowSeconds_)},
      {"a dead recorder", record(deadPid(), started, nowSeconds_)},
      {"a capture begun after now", record(pid, started, nowSeconds_ + 1)},
      {"a capture begun past the clock's years", record(pid, started, 9999999999)},
      {"another kind", record(pid, started, nowSeconds_, "meeting")},
      {"a start with a fraction", "kind=quicknote\nrecorder=" + std::to_string(pid) +
                                      "\nrecorder_started_at=" + std::to_string(started) +
                                      ".0\nat=" + std::to_string(nowSeconds_) + "\n"},
      {"an eleven-digit time", "kind=quicknote\nrecorder=" + std::to_string(pid) +
                                   "\nrecorder_started_at=0" + std::to_string(started) +
                                   "\nat=" + std::to_string(nowSeconds_) + "\n"},
      {"CRLF lines are one line", "kind=quicknote\r\nrecorder=" + std::to_string(pid) +
                                      "\r\nrecorder_started_at=" + std::to_string(started) +
                                      "\r\nat=" + std::to_string(nowSeconds_) + "\r\n"},
      {"no at", "kind=quicknote\nrecorder=" + std::to_string(pid) +
                    "\nrecorder_started_at=" + std::to_string(started) + "\n"},
      {"larger than 4096 bytes", record(pid, started, nowSeconds_) +
                                     std::string(CaptureActivityReader::kActivityMaxBytes, '#')},
  };
  for (const auto& [name, text] : refused) {
    write("quicknote-activity", text);
    EXPECT_EQ(read(), std::nullopt) << name;
  }
  std::filesystem::remove(file("quicknote-activity"));
  ASSERT_EQ(::mkfifo(file("quicknote-activity").c_str(), 0600), 0);
  EXPECT_EQ(read(), std::nullopt) << "a FIFO";
}

}  // namespace
}  // namespace klovi::menubar
