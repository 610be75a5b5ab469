// No pid but this capture's recorder is ever signalled: wherever a pid is
// read (the armed line on the status pipe, a stale lock and the capture log
// it is reclaimed with, an ended record, the lock at quit, the ready line of
// a cancelled launch) and belongs to another program, here a running sleep,
// that program is left alone. Over the live process operations, with the
// built klovi-recorder and its stand-in under a private PulseAudio daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/child_process.h"
#include "klovi/voice/quick_notes/quick_note_activity_record.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "klovi/voice/quick_notes/quick_note_ended_record.h"
#include "recorder_capture_fixture.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Kind = QuickNoteCaptureError::Kind;
using testing::eventually;
using testing::readText;
using testing::RecorderCaptureTest;

class RecorderIdentityTest : public RecorderCaptureTest {
 protected:
  static klovi::testing::ChildProcess sleeper() {
    return klovi::testing::ChildProcess(
        {"/bin/sleep", "600"},
        {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
  }
  // A pid nothing runs under any more.
  static pid_t endedPid() {
    klovi::testing::ChildProcess done({"/bin/true"}, {.in = klovi::testing::Stdio::discard(),
                                                      .out = klovi::testing::Stdio::discard()});
    EXPECT_EQ(done.wait(), 0);
    return done.pid();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(capturePath(name)) << text;
  }
  std::string logPath() const { return capturePath("quicknote-capture.log"); }

  klovi::testing::ChildProcess other_ = sleeper();
};

TEST_F(RecorderIdentityTest, AnArmedLineThatIsNotTheRecordersFailsTheArmWithoutASignal) {
  const std::string otherPid = std::to_string(other_.pid());
  const struct Case {
    std::string line;  // "%p": the stand-in's own pid
    std::string reason;
  } cases[] = {
      {"armed, pid=" + otherPid, "pid " + otherPid + " is not the recorder binary"},
      {"armed, pid=%p, ready soon", "no 'armed, pid=' within 15.0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // On a clock that stands still the failed arm's back-off never ends.
    platform::ManualClock clock;
    Setup setup;
    setup.clock = &clock;
    QuickNoteCapture& capture = makeCapture(fakeRecorder("armed-line " + c.line), setup);
    capture.setArmingEnabled(true);
    ASSERT_TRUE(eventually([&] {
      return readText(logPath()).find("[quicknote] arm failed: " + c.reason + "\n") !=
             std::string::npos;
    })) << readText(logPath());
    EXPECT_FALSE(capture.armedSnapshot().armed);
    // Its pipes closed, the stand-in leaves on its own, its folder gone.
    EXPECT_TRUE(eventually([&] { return daemonRecorders().empty(); }));
    EXPECT_TRUE(eventually([&] { return fs::is_empty(tempRoot()); }));
    EXPECT_TRUE(signalled().empty());
    EXPECT_TRUE(alive(other_.pid()));
    capture_.reset();  // before its clock goes
  }
}

TEST_F(RecorderIdentityTest, PidsOfOtherProgramsInAStaleLockOrAnEndedRecordAreLeftAlone) {
  klovi::testing::ChildProcess namedByLog = sleeper();
  write("quicknote.lock",
        std::to_string(endedPid()) + "\nrecorder=" + std::to_string(other_.pid()) + "\n");
  write("quicknote-capture.log", "ready, pid=" + std::to_string(namedByLog.pid()) + "\n");
  ASSERT_TRUE(QuickNoteEndedRecord::write(platform::FileSystem::posix(), stateDir(),
                                          QuickNoteEndedRecord::kMeetingReap, other_.pid(),
                                          std::nullopt, 1, std::chrono::system_clock::now()));

  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY);
  auto started = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  ASSERT_TRUE(started) << started.error().description();
  const pid_t recorder = lockRecorder();
  EXPECT_EQ(readText(capturePath("quicknote.lock")),
            std::to_string(::getpid()) + "\nrecorder=" + std::to_string(recorder) + "\n");
  EXPECT_FALSE(fs::exists(QuickNoteEndedRecord::path(stateDir())));  // a start clears it

  // The recorder dies; the record a meeting leaves meanwhile names the other
  // program: not this capture's, so the folder is kept and nothing is sent.
  auto& table = platform::ProcessTable::system();
  ASSERT_TRUE(table.signal(recorder, *table.startedAt(recorder), SIGKILL));
  ASSERT_TRUE(eventually([&] { return !alive(recorder); }));
  ASSERT_TRUE(QuickNoteEndedRecord::write(platform::FileSystem::posix(), stateDir(),
                                          QuickNoteEndedRecord::kMeetingReap, other_.pid(),
                                          std::nullopt, 1, std::chrono::system_clock::now()));
  auto ended = capture.endIfRecorderExited();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first.kind, QuickNoteRecorderExit::Kind::vanished);

  EXPECT_TRUE(signalled().empty());
  EXPECT_TRUE(alive(other_.pid()));
  EXPECT_TRUE(alive(namedByLog.pid()));
}

TEST_F(RecorderIdentityTest, TheQuitTimeStopLeavesAnotherProgramAlone) {
  const std::string self = std::to_string(::getpid());
  const std::string otherPid = std::to_string(other_.pid());
  const struct Case {
    std::string lock;
    std::string log;
  } cases[] = {
      {self + "\nrecorder=" + otherPid + "\n", ""},
      {self + "\n", "ready, pid=" + otherPid + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock + c.log);
    write("quicknote.lock", c.lock);
    write("quicknote-capture.log", c.log);
    std::vector<std::pair<pid_t, int>> sent;
    QuickNoteCaptureDeps deps = QuickNoteCaptureDeps::live(platform::ProcessTable::system());
    deps.sendSignal = [&sent](pid_t pid, int sig) { sent.emplace_back(pid, sig); };
    QuickNoteCapture::terminateOrphanedRecorderSynchronously(
        stateDir(), deps, platform::FileSystem::posix(), platform::Clock::real(), ::getpid());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(fs::exists(QuickNoteEndedRecord::path(stateDir())));
    EXPECT_TRUE(alive(other_.pid()));
  }
}

TEST_F(RecorderIdentityTest, ACancelledLaunchWhoseReadyLineNamesAnotherProgramSignalsNobody) {
  QuickNoteCapture& capture = makeCapture(fakeRecorder("silent"));
  std::optional<std::expected<std::optional<QuickNoteEngineLease>, QuickNoteCaptureError>> result;
  std::thread starting(
      [&] { result = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote); });
  ASSERT_TRUE(eventually([&] { return fakePid() > 0; }));
  EXPECT_FALSE(capture.cancel());  // the launch gives up at its commit
  std::ofstream(logPath(), std::ios::app) << "ready, pid=" << other_.pid() << "\n";
  starting.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Kind::cancelledDuringLaunch);
  EXPECT_TRUE(signalled().empty());
  EXPECT_TRUE(alive(other_.pid()));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_TRUE(fs::is_empty(tempRoot()));
}

}  // namespace
}  // namespace klovi::voice
