// QuickNoteCapture against the built klovi-recorder under a private
// PulseAudio daemon: armed and cold starts, stop with an .m4a FFmpeg reads,
// cancel, a "meeting" process (bash) that reaps the recorder the way the
// bundle's scripts do, a killed recorder, and klovi-recorder stand-ins that
// never get ready or ignore SIGTERM. Recorders are launched detached with
// the daemon's environment (PULSE_SERVER, a private HOME).
#include "klovi/voice/quick_notes/quick_note_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_activity_record.h"
#include "klovi/voice/quick_notes/state_files.h"
#include "recorder_capture_fixture.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Kind = QuickNoteCaptureError::Kind;
using testing::eventually;
using testing::readText;
using testing::RecorderCaptureTest;

// One pid runs through the whole test. The lock file, the activity record and the log must all
// name the recorder seen in the armed snapshot, which shows that the start took over the waiting
// process and launched no other. At the end a different pid has to be armed.
TEST_F(RecorderCaptureTest, ArmedStartSendsGoAndStopGivesAnM4aThenRearms) {
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY);
  capture.setArmingEnabled(true);
  ASSERT_TRUE(eventually([&] { return capture.armedSnapshot().armed.has_value(); }))
      << readText(capturePath("quicknote-capture.log"));
  // Copied before the start, because the start uses this recorder up and a later snapshot names
  // its successor.
  const pid_t armedPid = capture.armedSnapshot().armed->pid;

  auto lease = capture.start(nullptr, QuickNoteActivityRecord::Kind::dictation);
  ASSERT_TRUE(lease) << lease.error().description();
  EXPECT_FALSE(lease->has_value());  // no engine given, none leased
  // Only a ready line within armedGoTimeout keeps the armed path.
  EXPECT_EQ(capture.lastStartPath(), QuickNoteCapture::StartPath::armed);
  // Taken while the capture is live, to be compared with the id that stop() hands back.
  const auto id = capture.liveCaptureID();
  ASSERT_TRUE(id);
  EXPECT_EQ(lockRecorder(), armedPid);
  // Read back from the state directory, so this checks what another process would find there: the
  // recorder's pid, and this test process as the one that started it.
  auto activity = QuickNoteActivityRecord::read(platform::FileSystem::posix(), stateDir());
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->kind, QuickNoteActivityRecord::Kind::dictation);
  EXPECT_EQ(activity->recorder, armedPid);
  EXPECT_EQ(activity->byPID, ::getpid());
  EXPECT_TRUE(activity->recorderStartedAt);
  EXPECT_NE(readText(capturePath("quicknote-capture.log"))
                .find("[quicknote] started via armed recorder pid=" + std::to_string(armedPid)),
            std::string::npos);

  const std::string speech = klovi::testing::makeSpeech(daemon_.dir() + "/say.wav", "take a note");
  // The player is waited for before the stop, so that the speech falls within the recording.
  daemon_.waitPlayer(daemon_.play("microphone", speech));

  auto finished = capture.stop();
  ASSERT_TRUE(finished) << finished.error().description();
  EXPECT_EQ(finished->capture, *id);
  // File and folder must share a suffix. substr(10) drops the first ten characters of the file's
  // stem, and what is left has to follow "klovi-quicknote-" in the folder's name. A stem with
  // "abc" after its tenth character must therefore lie in klovi-quicknote-abc, directly under
  // tempRoot().
  EXPECT_EQ(fs::path(finished->audioURL).parent_path(),
            fs::path(tempRoot()) /
                ("klovi-quicknote-" + fs::path(finished->audioURL).stem().string().substr(10)));
  // With csv=p=0 ffprobe prints a bare codec name for each stream, so the output "aac\n" means a
  // single AAC stream. A file whose index was never written could not be read, so this also shows
  // that the recorder finished the file before stop() returned.
  auto probe =
      klovi::testing::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                  "-of", "csv=p=0", finished->audioURL},
                                 "", daemon_.env());
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out, "aac\n");
  EXPECT_FALSE(fs::exists(capturePath("quicknote-activity")));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_FALSE(capture.isActive());

  // The used recorder finishes and a fresh one takes its place.
  ASSERT_TRUE(eventually([&] {
    // One snapshot per poll, so that the presence check and the pid come from the same moment.
    auto snap = capture.armedSnapshot();
    return snap.armed && snap.armed->pid != armedPid;
  }));
  EXPECT_TRUE(eventually([&] { return !alive(armedPid); }));
}

// Arming is never switched on here, so the start has no waiting recorder to take over and must
// launch one.
TEST_F(RecorderCaptureTest, ColdStartRunsTheRecorderDetachedOnDevNullAndCancelKeepsNoAudio) {
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY);
  auto lease = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  ASSERT_TRUE(lease) << lease.error().description();
  EXPECT_EQ(capture.lastStartPath(), QuickNoteCapture::StartPath::cold);
  const pid_t pid = lockRecorder();
  ASSERT_GT(pid, 0);
  // Copied out while the capture is live, since the path is still needed after the cancel to see
  // that the folder is gone.
  const std::string folder = *capture.sessionDirPath();
  EXPECT_TRUE(fs::path(folder).filename().string().starts_with("klovi-quicknote-"));
  // The mask keeps the read, write and execute bits of owner, group and others, and only the
  // owner's may be set. Mode 0700 passes, 0750 does not.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(keptAudio_.createdNames(), (std::set<std::string>{fs::path(folder).filename()}));

  // Its standard streams are the null device, not this process's, and it
  // holds none of our descriptors beside its own.
  for (int fd = 0; fd <= 2; ++fd) {
    // The link in /proc names what the descriptor is open on. A closed descriptor has no link, and
    // read_symlink then throws, so that fails the test too.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
              "/dev/null")
        << "descriptor " << fd;
  }
  EXPECT_NE(readText(capturePath("quicknote-capture.log"))
                .find("[quicknote] started via cold launch in "),
            std::string::npos);

  // The checks that follow do not poll. By the time cancel() returns, the recorder must have ended
  // and its folder, lock and activity record must be gone.
  const auto id = capture.cancel();
  ASSERT_TRUE(id);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_FALSE(fs::exists(capturePath("quicknote-activity")));
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(capture.cancel());  // nothing left to cancel
  auto again = capture.stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::notCapturing);
}

// Here and in the killed-recorder test the recorder dies outside the capture's control. What
// differs is the ended record: with one naming this recorder the exit counts as reapedByMeeting
// and the folder is deleted, without one it counts as vanished and the folder stays.
TEST_F(RecorderCaptureTest, MeetingThatReapsTheRecorderDiscardsTheCapture) {
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY);
  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  const pid_t pid = lockRecorder();
  const std::string folder = *capture.sessionDirPath();
  EXPECT_FALSE(capture.endIfRecorderExited());  // still recording

  // Must be read while the recorder lives. The start time goes into the ended record beside the
  // pid, because a pid alone can be reused by a later process.
  const auto startedAt = platform::ProcessTable::system().startedAt(pid);
  ASSERT_TRUE(startedAt);
  // The meeting's side, as the bundle's record-start does it: announce the
  // start, leave a breadcrumb while ending the quick-note recorder, write
  // the ended record, mark the breadcrumb finished.
  const std::string script = R"sh(
set -e
state="$1"; rec="$2"; rec_started="$3"
now=$(date +%s)
printf 'pid=%s\nstarted_at=%s\n' "$$" "$now" > "$state/meeting-starting"
crumb="$state/quicknote-ending.$$-$now"
printf 'pid=%s\nstarted_at=%s\n' "$$" "$now" > "$crumb"
kill -TERM "$rec"
# Until it has ended (a zombie awaiting its reaper counts as ended).
while kill -0 "$rec" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$rec/status" 2>/dev/null; do
  sleep 0.05
done
printf 'reason=meeting-reap\nrecorder=%s\nrecorder_started_at=%s\nby_pid=%s\nat=%s\n' \
  "$rec" "$rec_started" "$$" "$(date +%s)" > "$state/quicknote-ended.tmp"
mv "$state/quicknote-ended.tmp" "$state/quicknote-ended"
printf 'pid=%s\n' "$$" > "$state/recording-state"
printf 'finished_at=%s\n' "$(date +%s)" >> "$crumb"
)sh";
  // With bash -c the word after the script becomes $0, so "meeting" is just a name and the state
  // directory, pid and start time arrive as $1, $2 and $3. The script moves the ended record into
  // place from a temporary name, so a reader never finds it half written.
  auto meeting =
      klovi::testing::runProcess({"bash", "-c", script, "meeting", stateDir(), std::to_string(pid),
                                  std::to_string(static_cast<long long>(*startedAt))},
                                 "", daemon_.env());
  ASSERT_EQ(meeting.status, 0) << meeting.err;
  // The script stops waiting once the recorder is a zombie, so the test does its own waiting until
  // alive() agrees.
  ASSERT_TRUE(eventually([&] { return !alive(pid); }));

  auto ended = capture.endIfRecorderExited();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first.kind, QuickNoteRecorderExit::Kind::reapedByMeeting);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_FALSE(fs::exists(capturePath("quicknote-activity")));
  EXPECT_FALSE(capture.isActive());
}

TEST_F(RecorderCaptureTest, KilledRecorderVanishesAndItsFolderIsKept) {
  QuickNoteCapture& capture = makeCapture(KLOVI_RECORDER_BINARY);
  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  const pid_t pid = lockRecorder();
  const std::string folder = *capture.sessionDirPath();
  auto& table = platform::ProcessTable::system();
  // SIGKILL cannot be caught, so the recorder has no chance to finish its file or leave any word
  // of why it ended.
  ASSERT_TRUE(table.signal(pid, *table.startedAt(pid), SIGKILL));
  ASSERT_TRUE(eventually([&] { return !alive(pid); }));

  auto ended = capture.endIfRecorderExited();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first, (QuickNoteRecorderExit{QuickNoteRecorderExit::Kind::vanished, folder}));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  // An exit is reported once. The first call closed the capture, so the second has nothing to
  // report.
  EXPECT_FALSE(capture.endIfRecorderExited());
}

TEST_F(RecorderCaptureTest, MissingOrSilentRecorderFailsTheColdStartWithTheLogTail) {
  QuickNoteCapture& missing = makeCapture(daemon_.dir() + "/nowhere/klovi-recorder");
  auto refused = missing.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::recorderMissing);
  EXPECT_EQ(refused.error().path, daemon_.dir() + "/nowhere/klovi-recorder");
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));

  QuickNoteCapture::Timing quick;
  quick.readyTimeout = 0.5;
  QuickNoteCapture& silent = makeCapture(fakeRecorder("silent"), quick);
  auto never = silent.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind, Kind::recorderNeverReady);
  EXPECT_NE(never.error().logTail.find("[quicknote] launch attempt 1: open -n -a "),
            std::string::npos);
  EXPECT_NE(never.error().logTail.find("fake-recorder pid="), std::string::npos);
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_TRUE(fs::is_empty(tempRoot()));  // its capture folder went with it
  EXPECT_FALSE(silent.isActive());
}

// The same capture is started twice, against a recorder that has to be killed both times. cancel()
// succeeds and deletes the folder, while stop() fails but keeps it and names it in the error. The
// second start also shows that a cancel ending in SIGKILL leaves the capture usable.
TEST_F(RecorderCaptureTest, RecorderThatIgnoresSigtermIsKilledByCancelAndTimesOutOnStop) {
  QuickNoteCapture::Timing quick;
  quick.cancelGrace = 0.3;
  quick.finalizeTimeout = 0.5;
  QuickNoteCapture& capture = makeCapture(fakeRecorder("ignore-term"), quick);

  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  pid_t pid = fakePid();
  ASSERT_GT(pid, 0);
  std::string folder = *capture.sessionDirPath();
  ASSERT_TRUE(capture.cancel());
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));  // SIGKILL after the grace
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  // Read again, because the second start launched a new process.
  pid = fakePid();
  folder = *capture.sessionDirPath();
  auto stopped = capture.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Kind::finalizeTimeout);
  EXPECT_EQ(stopped.error().keptDir, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
}

TEST_F(RecorderCaptureTest, CancelDuringTheReadyWaitEndsTheLaunchAndKillsItsRecorder) {
  QuickNoteCapture& capture = makeCapture(fakeRecorder("ready-on-usr1"));
  // The outer optional says whether start() has returned, the expected whether it succeeded, and
  // the inner optional whether an engine was leased. The thread writes it and the test reads it
  // only after join(), so it needs no lock.
  std::optional<std::expected<std::optional<QuickNoteEngineLease>, QuickNoteCaptureError>> result;
  std::thread starting(
      [&] { result = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote); });
  ASSERT_TRUE(eventually([&] { return fakePid() > 0; }));
  const pid_t pid = fakePid();
  EXPECT_FALSE(capture.cancel());  // no capture yet: the launch gives up at its commit
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  starting.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Kind::cancelledDuringLaunch);
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  EXPECT_FALSE(fs::exists(capturePath("quicknote.lock")));
  EXPECT_FALSE(fs::exists(capturePath("quicknote-activity")));
  EXPECT_TRUE(fs::is_empty(tempRoot()));
  EXPECT_FALSE(capture.isActive());
}

}  // namespace
}  // namespace klovi::voice
