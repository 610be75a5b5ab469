// The record bar over a real state folder, with script doubles of
// record-start and record-stop run through the real spawner, and the Qt
// event loop running for real. Time is passed in or read from a manual
// clock.
#include "klovi/app/record_bar/record_bar_model.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "klovi/app/recording/status_readers.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "script_root.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;
using State = RecordBarState;

// 2023-11-14 22:13:20 UTC.
constexpr double kNow = 1700000000;

// A process id that names no live process: a child that has exited and
// been reaped.
int deadPid() {
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test program. Waiting for it matters too: an exited child that has not been reaped
  // still holds its process id and would answer a liveness check as if it were running.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

class RecordBarModelTest : public ::testing::Test {
 protected:
  // The same kNow sets the manual clock and is the default time for ticked(), so ages written by
  // the helpers agree with both. Members are built in the order of their declaration, not of this
  // list, so root_ must stay declared above env_.
  RecordBarModelTest()
      : env_(root_.root(), root_.state(), root_.home()),
        clock_(platform::fromUnixSeconds(static_cast<std::int64_t>(kNow))),
        model_(env_, {fs_, system_, clock_, platform::TimeZone::utc(), refusals_}) {}

  std::string state(const std::string& name) const { return root_.state() + "/" + name; }
  // recording-state for a live recording started `ago` seconds before kNow.
  void recording(const std::string& marker, int ago = 10, int pid = ::getpid()) {
    // The default pid is the test program itself, which is alive for the whole test, so the file
    // counts as a live recording unless a test passes another pid.
    writeFile(state("recording-state"), "pid=" + std::to_string(pid) + "\nstarted_at=" +
                                            startedAt(ago) + "\nmarker=" + marker + "\n");
  }
  // Writes UTC text without a zone, which matches the UTC time zone given to the model. For
  // example, an `ago` of 10 gives "2023-11-14 22:13:10", and a negative one gives a start in the
  // future.
  static std::string startedAt(int ago) {
    const std::int64_t t = static_cast<std::int64_t>(kNow) - ago;
    std::time_t tt = t;
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
  }
  // A run's file is named after its marker, so the marker becomes part of a path under runs.
  void runFile(const std::string& marker, const std::string& body) {
    std::filesystem::create_directories(state("runs"));
    writeFile(state("runs/" + marker + ".json"), body);
  }
  void progress(const std::string& body) { writeFile(state("pipeline-status"), body); }
  // Time reaches the model through the argument alone. The manual clock stays at kNow, so a test
  // can put its ticks at whatever moments it needs.
  State ticked(double at = kNow) {
    model_.tick(at);
    return model_.state();
  }
  // Starts the command and turns the Qt event loop until its completion callback has run.
  // ASSERT_TRUE returns from this helper only, so a command that never completes is recorded as a
  // failure but the calling test goes on.
  void runCommand(bool start) {
    bool done = false;
    if (start) {
      model_.startRecording([&] { done = true; });
    } else {
      model_.stopRecording([&] { done = true; });
    }
    ASSERT_TRUE(testing::runUntil([&] { return done; }));
  }

  testing::ScriptRoot root_;
  AppEnvironment env_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment system_{{{"PATH", "/usr/bin:/bin"}}, "/nonexistent"};
  platform::ManualClock clock_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  // Declared last because it is given the environment, file system, clock and refusal log: they
  // are constructed before it and destroyed after it.
  RecordBarModel model_;
};

TEST_F(RecordBarModelTest, FollowsOneMeetingFromRecordingToOutcome) {
  EXPECT_EQ(ticked(), State::idle());

  // 3725 seconds is 1 hour, 2 minutes and 5 seconds, which gives the "1:02:05" expected from
  // formatElapsed below.
  recording("TRANSCRIPT_PENDING_JOINED_12_34", 3725);
  EXPECT_EQ(ticked(), State::recording(3725, "TRANSCRIPT_PENDING_JOINED_12_34"));
  EXPECT_EQ(RecordBarModel::formatElapsed(*model_.state().elapsed), "1:02:05");

  // With the recording gone but its marker still watched, the bar goes to processing rather than
  // idle. Until a status file appears the phase is "finishing", with neither a percentage nor a
  // stage.
  std::filesystem::remove(state("recording-state"));
  EXPECT_EQ(ticked(kNow), State::processing("finishing", std::nullopt, std::nullopt));
  progress("pid=" + std::to_string(::getpid()) +
           "\nphase=transcribing\npct=42\nstage=transcribing\n");
  EXPECT_EQ(ticked(kNow + 50), State::processing("transcribing", 42, "transcribing"));
  std::filesystem::remove(state("pipeline-status"));
  // The wait starts over after progress.
  EXPECT_EQ(ticked(kNow + 60).kind, State::Kind::processing);
  // The tick at +60 was the first without a status file. 120 seconds after it the run still counts
  // as processing, and at 120.5 seconds it has stalled, so the limit itself is still within the
  // wait.
  EXPECT_EQ(ticked(kNow + 180).kind, State::Kind::processing);
  EXPECT_EQ(ticked(kNow + 180.5), State::failed(RecordBarModel::kStalledPipelineMessage));

  // The stalled failure is not final. The marker is still watched, so a run file that turns up
  // late replaces the failure with the real outcome.
  runFile("TRANSCRIPT_PENDING_JOINED_12_34", R"({"status":"ok"})");
  // An absent target reads as an empty string, while an absent op stays without a value.
  const State done = State::completed({"TRANSCRIPT_PENDING_JOINED_12_34", "", "ok", std::nullopt});
  EXPECT_EQ(ticked(kNow + 500), done);
  EXPECT_EQ(ticked(kNow + 5000), done);  // nothing expires an outcome

  // Dismissing clears the watched marker along with the state. If the marker stayed, the run file
  // still on disk would bring the outcome back at the next tick.
  model_.dismiss();
  EXPECT_EQ(model_.state(), State::idle());
  EXPECT_FALSE(model_.watchedMarker());
}

// While the run's engine waits for its speech model the bar carries what
// it waits for, as the pipeline keeps it in its status.
TEST_F(RecordBarModelTest, ARunWaitingForItsSpeechModelCarriesTheWait) {
  recording("TRANSCRIPT_PENDING_1_2");
  // This tick lets the model see the recording and take up its marker. Without it, removing the
  // file would leave nothing to follow and the bar would stay idle.
  ticked();
  std::filesystem::remove(state("recording-state"));
  // The literals join into a single line of JSON. It has to stay one line because the status file
  // holds one key=value pair per line.
  const std::string wait =
      R"({"bytes":77691713,"fault":"no network connection to the model hub","file":)"
      R"("ggml-tiny.bin","folder":"/h/m/openai_whisper-tiny","hub_reachable":false,)"
      R"("model":"tiny","retry_in":30,"size":"78 MB"})";
  progress("pid=" + std::to_string(::getpid()) +
           "\nphase=downloading-model\nstage=transcribing\nmodel_wait=" + wait + "\n");
  const State waiting = ticked(kNow);
  ASSERT_EQ(waiting.kind, State::Kind::processing);
  EXPECT_EQ(waiting.phase, "downloading-model");
  ASSERT_TRUE(waiting.modelWait);
  EXPECT_EQ(waiting.modelWait, library::SpeechModelWait::parse(wait));
  // The comparison above runs the same parser on both sides, so one field is also checked against
  // a literal value.
  EXPECT_EQ(waiting.modelWait->model, "tiny");

  // A later status without model_wait drops the wait; it is not carried over from the tick before.
  // pct=0 is kept as a real percentage and not taken for a missing one.
  progress("pid=" + std::to_string(::getpid()) + "\nphase=transcribing\npct=0\n");
  EXPECT_EQ(ticked(kNow + 1), State::processing("transcribing", 0, std::nullopt));
}

TEST_F(RecordBarModelTest, OutcomeStatusesAndStaleRecordings) {
  recording("TRANSCRIPT_PENDING_1_2");
  ticked();
  std::filesystem::remove(state("recording-state"));
  runFile("TRANSCRIPT_PENDING_1_2", R"({"status":"queued","target":"/n.md","op":"create"})");
  EXPECT_EQ(ticked(), State::queued({"TRANSCRIPT_PENDING_1_2", "/n.md", "queued", "create"}));
  // The run file is read again on a tick after an outcome is already showing, so the new text
  // replaces the queued state. Statuses are compared with case: "OK" is not "ok" and ends as a
  // pipeline failure.
  runFile("TRANSCRIPT_PENDING_1_2", R"({"status":"OK"})");
  EXPECT_EQ(ticked(), State::failed(RecordBarModel::kPipelineFailureMessage));

  // A recording-state whose process is gone is no recording.
  recording("TRANSCRIPT_PENDING_5_6", 10, deadPid());
  // The earlier failure stays on the bar: the dead recording neither shows itself nor replaces
  // what was there.
  EXPECT_EQ(ticked(), State::failed(RecordBarModel::kPipelineFailureMessage));
}

TEST_F(RecordBarModelTest, MalformedMarkersAreShownButNeverWatched) {
  // The cases are a marker with one number instead of two, one with another prefix, one that would
  // climb out of the runs folder if used in a path, and an empty one. The recording itself is
  // still shown, without its marker. Its start lies 4 seconds ahead, so the elapsed time is held
  // at 0 instead of going negative.
  for (const std::string marker : {"TRANSCRIPT_PENDING_12", "IMPORT_1_2", "../x_1_2", ""}) {
    recording(marker, -4);
    EXPECT_EQ(ticked(), State::recording(0, std::nullopt)) << marker;
    EXPECT_FALSE(model_.watchedMarker());
  }
  // No marker was taken up, so the end of this recording leads straight to idle and not to
  // processing.
  std::filesystem::remove(state("recording-state"));
  EXPECT_EQ(ticked(), State::idle());
}

TEST_F(RecordBarModelTest, PipelineStatusCountsOnlyWithALiveWriterAndAPhase) {
  const std::string live = std::to_string(::getpid());
  // An unusable pct or stage, such as 101 or a capitalised name, is dropped by itself and the rest
  // is kept, while a bad pid or an empty phase voids the whole status. A leading plus sign is
  // accepted. Zero and negative numbers are refused: to kill(2) they name groups of processes, not
  // one writer. A carriage return after the pid spoils the number.
  const std::vector<std::pair<std::string, std::optional<PipelineStatusSnapshot>>> cases = {
      {"pid=" + live + "\nphase=summarizing\n", {{"summarizing", std::nullopt, std::nullopt}}},
      {"pid=+" + live + "\nphase=x\npct=100\nstage=summarizing\n", {{"x", 100, "summarizing"}}},
      {"pid=" + live + "\nphase=x\npct=101\nstage=Summarizing\n",
       {{"x", std::nullopt, std::nullopt}}},
      {"pid=" + live + "\r\nphase=x\n", std::nullopt},
      {"pid=0\nphase=x\n", std::nullopt},
      {"pid=-" + live + "\nphase=x\n", std::nullopt},
      {"pid=+-1\nphase=x\n", std::nullopt},
      {"pid=abc\nphase=x\n", std::nullopt},
      {"pid=" + std::to_string(deadPid()) + "\nphase=x\n", std::nullopt},
      {"pid=" + live + "\nphase=\n", std::nullopt},
      {"phase=x\n", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    progress(body);
    EXPECT_EQ(readPipelineStatus(fs_, root_.state()), expected) << body;
  }
}

TEST_F(RecordBarModelTest, StatusFilesThatAreNotPlainFilesReadAsAbsent) {
  // This body is valid by itself, so each refusal below comes from the kind or size of the file
  // and not from its text.
  const std::string body = "pid=" + std::to_string(::getpid()) + "\nphase=x\n";
  writeFile(root_.path("elsewhere"), body);
  std::filesystem::create_symlink(root_.path("elsewhere"), state("pipeline-status"));
  EXPECT_FALSE(readPipelineStatus(fs_, root_.state()));
  std::filesystem::remove(state("pipeline-status"));
  // Nobody ever writes to this FIFO, so a reader that opened it in the ordinary blocking way would
  // hang here instead of returning.
  ASSERT_EQ(::mkfifo(state("pipeline-status").c_str(), 0600), 0);
  EXPECT_FALSE(readPipelineStatus(fs_, root_.state()));
  std::filesystem::remove(state("pipeline-status"));
  // The valid lines come first and the filler after them, so a reader that merely cut the file at
  // 65,536 bytes would still find a pid and a phase. The file has to be refused as a whole.
  progress(body + std::string(65536, '#'));
  EXPECT_FALSE(readPipelineStatus(fs_, root_.state()));
}

TEST_F(RecordBarModelTest, RunArtifactIsReadOnlyForItsOwnMarker) {
  const std::string m = "TRANSCRIPT_PENDING_1_3";
  // A marker inside the file may be missing, but if present it must match the one asked for. A
  // null target counts as absent, whereas a null status does not pass for a status. A target of
  // the wrong type or a document that is not an object refuses the file.
  const std::vector<std::pair<std::string, std::optional<RecordBarRun>>> cases = {
      {R"({"status":"ok"})", RecordBarRun{m, "", "ok", std::nullopt}},
      {R"({"status":"ok","marker":"TRANSCRIPT_PENDING_1_3","target":null,"op":"join"})",
       RecordBarRun{m, "", "ok", "join"}},
      {R"({"status":"ok","marker":"TRANSCRIPT_PENDING_1_2"})", std::nullopt},
      {R"({"target":"/n.md"})", std::nullopt},
      {R"({"status":null})", std::nullopt},
      {R"({"status":"ok","target":5})", std::nullopt},
      {R"(["ok"])", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    runFile(m, body);
    EXPECT_EQ(RecordBarModel::readRunArtifact(fs_, root_.state(), m), expected) << body;
  }
  // The file exists and its content would be accepted, so it is the form of the marker that causes
  // the refusal.
  runFile("IMPORT_1_3", R"({"status":"ok"})");
  EXPECT_FALSE(RecordBarModel::readRunArtifact(fs_, root_.state(), "IMPORT_1_3"));
}

TEST_F(RecordBarModelTest, MeetingStartingHonoursTheCeiling) {
  const std::string live = "pid=" + std::to_string(::getpid()) + "\n";
  // Here started_at is a number of Unix seconds, "1699999900.000000", not the date text of
  // recording-state. Its age of 100 seconds is within a ceiling of 600 but over one of 30.
  writeFile(state("meeting-starting"), live + "started_at=" + std::to_string(kNow - 100) + "\n");
  EXPECT_TRUE(readMeetingStarting(fs_, root_.state(), kNow, 600));
  EXPECT_FALSE(readMeetingStarting(fs_, root_.state(), kNow, 30));
  // A start 20 seconds ahead of the given time still counts under a ceiling of 30.
  writeFile(state("meeting-starting"), live + "started_at=" + std::to_string(kNow + 20) + "\n");
  EXPECT_TRUE(readMeetingStarting(fs_, root_.state(), kNow, 30));
  // Comparisons with NaN are false, so a plain "older than the ceiling" check would let it
  // through. The ceiling of 1e9 seconds shows that the value itself is refused, not its age.
  writeFile(state("meeting-starting"), live + "started_at=nan\n");
  EXPECT_FALSE(readMeetingStarting(fs_, root_.state(), kNow, 1e9));
  writeFile(state("meeting-starting"), "pid=0\nstarted_at=" + std::to_string(kNow) + "\n");
  EXPECT_FALSE(readMeetingStarting(fs_, root_.state(), kNow, 600));
  // Without started_at the file's own time counts.
  writeFile(state("meeting-starting"), live);
  // The file's time comes from the real system clock, not the manual one, so the checks count from
  // it instead of from kNow: 5 seconds is within the ceiling of 10 and 50 is past it.
  const double written =
      platform::unixSecondsWithFraction(fs_.stat(state("meeting-starting"))->modified);
  EXPECT_TRUE(readMeetingStarting(fs_, root_.state(), written + 5, 10));
  EXPECT_FALSE(readMeetingStarting(fs_, root_.state(), written + 50, 10));
}

TEST_F(RecordBarModelTest, ElapsedTimesFormatAsClocks) {
  // Hours appear from 3600 seconds on and are not padded, while minutes and seconds have two
  // digits. 307 is 5 minutes and 7 seconds, and a negative time shows as zero.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00:00"},    {59, "00:59"},     {307, "05:07"},    {-4, "00:00"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(RecordBarModel::formatElapsed(seconds), text) << seconds;
  }
}

TEST_F(RecordBarModelTest, StartRunsTheScriptAndTheNextTickShowsTheRecording) {
  // The script exits with 9 unless it is given the state folder in its environment. It writes the
  // test program's pid, so the recording stays live after the script ends, and leaves out
  // started_at, so the elapsed time has no value.
  root_.script("record-start",
               "[ \"$KLOVI_STATE_DIR\" = '" + root_.state() +
                   "' ] || exit 9\nprintf 'pid=%s\\nmarker=TRANSCRIPT_PENDING_7_8\\n' " +
                   std::to_string(::getpid()) + " > '" + state("recording-state") + "'");
  testing::SignalWaiter busy(&model_, &RecordBarModel::busyChanged);
  runCommand(true);
  // One signal for becoming busy and one for becoming free again.
  EXPECT_EQ(busy.count(), 2);
  EXPECT_FALSE(model_.busy());
  // The test makes no tick of its own here; finishing the command has already refreshed the state.
  EXPECT_EQ(model_.state(), State::recording(std::nullopt, "TRANSCRIPT_PENDING_7_8"));
  EXPECT_FALSE(model_.actionError());
}

TEST_F(RecordBarModelTest, WarningsShowOnlyWhenTheyContradictTheResult) {
  // The script exits with 0, so the warning alone decides. With no recording in the state folder
  // it explains why the start had no effect and is shown, without its quote mark and sign. Once a
  // recording exists, the same output is dropped and the earlier error cleared.
  root_.script("record-start", "echo '> \u26a0\ufe0f A recording is already in progress.'");
  runCommand(true);
  EXPECT_EQ(model_.actionError(), "A recording is already in progress.");
  recording("TRANSCRIPT_PENDING_1_2");
  runCommand(true);
  EXPECT_FALSE(model_.actionError());

  root_.script("record-stop", "echo '\u26a0\ufe0f Still going.'");
  // For a stop the test is reversed: the warning is shown while the recording is still there, and
  // dropped once it is gone.
  runCommand(false);
  EXPECT_EQ(model_.actionError(), "Still going.");
  std::filesystem::remove(state("recording-state"));
  runCommand(false);
  EXPECT_FALSE(model_.actionError());
}

TEST_F(RecordBarModelTest, FailuresLandInTheActionError) {
  // No record-start script has been put into the script folder yet, so the message names the path
  // where it was looked for.
  runCommand(true);
  EXPECT_EQ(model_.actionError(), "Recorder scripts not found (" + root_.bin() +
                                      "/record-start). This install may be damaged.");
  root_.script("record-stop", "echo 'oh no' >&2; exit 3");
  runCommand(false);
  EXPECT_EQ(model_.actionError(), "oh no");
  EXPECT_EQ(model_.state(), State::idle());
}

TEST_F(RecordBarModelTest, StopForQuitWaitsForARunningStartAndReportsARecordingThatStays) {
  const std::string gate = root_.signalFifo();
  // Opening the FIFO for reading blocks until a writer opens it, so the start command stays
  // running until the test writes to the gate.
  root_.script("record-start", "read line < '" + gate + "'");
  // Each run appends a line, so the file shows how many times the stop script ran as well as
  // whether it did.
  root_.script("record-stop", "echo stopped >> '" + root_.path("stops") + "'");
  bool startDone = false;
  model_.startRecording([&] { startDone = true; });
  EXPECT_TRUE(model_.busy());
  // A second start while busy has no effect.
  bool ignored = false;
  // The callback of the refused start runs before startRecording returns; the event loop is not
  // turned before the check.
  model_.startRecording([&] { ignored = true; });
  EXPECT_TRUE(ignored);

  // The stop script never removes this file and its pid is alive, so the recording outlasts the
  // stop.
  recording("TRANSCRIPT_PENDING_1_2");
  std::optional<bool> quit;
  model_.stopForQuit([&](bool stopped) { quit = stopped; });
  // The quit request is held back while the start is still blocked on the gate, so no stop script
  // has run yet.
  EXPECT_FALSE(std::filesystem::exists(root_.path("stops")));
  writeFile(gate, "go\n");
  ASSERT_TRUE(testing::runUntil([&] { return quit.has_value(); }));
  EXPECT_TRUE(startDone);
  EXPECT_EQ(klovi::testing::readFile(root_.path("stops")), "stopped\n");
  // An empty optional does not equal false, so this shows an answer was given and that it was no.
  EXPECT_EQ(quit, false);
  EXPECT_EQ(model_.actionError(), RecordBarModel::kStillRecordingMessage);

  std::filesystem::remove(state("recording-state"));
  quit.reset();
  model_.stopForQuit([&](bool stopped) { quit = stopped; });
  ASSERT_TRUE(testing::runUntil([&] { return quit.has_value(); }));
  EXPECT_EQ(quit, true);
}

TEST_F(RecordBarModelTest, PollingRunsWhileAnyViewAsks) {
  model_.startPolling();
  // Requests are counted: two starts need two stops before polling ends.
  model_.startPolling();
  EXPECT_TRUE(model_.isPolling());
  model_.stopPolling();
  EXPECT_TRUE(model_.isPolling());
  model_.stopPolling();
  EXPECT_FALSE(model_.isPolling());
  // A stop with no request open must not take the count below zero, or the next start would only
  // bring it back to zero and polling would not begin.
  model_.stopPolling();
  model_.startPolling();
  EXPECT_TRUE(model_.isPolling());
  model_.stopPolling();
  EXPECT_FALSE(model_.isPolling());
}

TEST_F(RecordBarModelTest, DismissLeavesARecordingAlone) {
  recording("TRANSCRIPT_PENDING_1_2");
  ticked();
  // Dismissing clears outcomes, not a recording in progress. Losing the marker here would mean
  // losing track of the run that follows the recording.
  model_.dismiss();
  EXPECT_EQ(model_.watchedMarker(), "TRANSCRIPT_PENDING_1_2");
  EXPECT_EQ(model_.state().kind, State::Kind::recording);
}

}  // namespace
}  // namespace klovi::app
