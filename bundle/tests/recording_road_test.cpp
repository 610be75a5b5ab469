// The meeting road with the real recorder: record-start, speech played into
// a PulseAudio daemon the test starts, record-stop, and the pipeline on
// what was recorded, as the record bar reads it (recording, processing,
// then the run's outcome); a second start while one records; the starts
// the recorder refuses; the silence auto-stop and its buttons.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "file_wait.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "llm_server.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ChildProcess;
using klovi::testing::ProcessResult;
using klovi::testing::PulseDaemon;

// GoogleTest builds a new fixture object for each test, so each test has its own sound server
// along with the state that BundleTest sets up. The tests here run one after another on that pair:
// a script changes files in the state folder, and the test reads those files instead of asking the
// process.
class RecordingRoadTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    // A fatal failure in SetUp keeps the test body from running, so a daemon that did not come up
    // is reported here and not as a puzzling refusal from record-start.
    ASSERT_TRUE(daemon_.started());
    fs::create_directories(statePath("runs"));
  }

  // The sound server's address, for the scripts and the recorder they start.
  std::vector<std::string> soundEnv() const {
    std::vector<std::string> env;
    for (const std::string& entry : daemon_.env()) {
      // Only these two entries are passed on; whatever else the daemon's environment holds stays
      // out of the scripts' environment. The "=" is part of the match, so a longer variable name
      // with the same beginning is not taken.
      if (entry.starts_with("PULSE_SERVER=") || entry.starts_with("XDG_RUNTIME_DIR=")) {
        env.push_back(entry);
      }
    }
    return env;
  }
  // For scripts that should reach the test's own daemon. Tests that need a different sound server,
  // or none, call run or ChildProcess with an environment of their own.
  ProcessResult runScript(const std::string& name) const { return run({script(name)}, soundEnv()); }

  // A sound server at path("silent-server") that takes connections and
  // never answers; its listening socket.
  int silentServer() const {
    // Nothing here calls accept: the kernel completes a connection as soon as the socket listens,
    // so a client connects and then waits for a reply that does not come. Close-on-exec keeps
    // child processes from inheriting the socket. The caller owns the descriptor and closes it.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux, including the final zero, so the test's folder must have
    // a short path; snprintf would cut a longer one.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("silent-server").c_str());
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(server, 8), 0);
    return server;
  }

  // The klovi-recorder process whose command line names a file in
  // `folder`, or -1.
  static int recorderWriting(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Processes are the entries of /proc whose names are all digits; "self" or "meminfo" is
      // skipped here, which also keeps std::stoi below from meeting a name that is no number.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // The arguments in cmdline are separated by zero bytes. std::string searches past those, so
      // both names are found wherever they stand in the command line.
      const std::string cmdline = klovi::testing::readFile(entry.path().string() + "/cmdline");
      // The slash after the folder keeps a sibling whose name merely begins the same way from
      // matching.
      if (cmdline.find("klovi-recorder") != std::string::npos &&
          cmdline.find(folder + "/") != std::string::npos) {
        return std::stoi(name);
      }
    }
    return -1;
  }

  // Waits for the pipeline of `marker` to write its run file and end.
  void awaitRun(const std::string& marker) { waitForFile(statePath("runs"), marker + ".json"); }

  // As a member it is constructed before SetUp runs and destroyed after the test body, so it
  // outlasts every player and script the body waits for.
  PulseDaemon daemon_;
};

// The speech model of the runs that are about the recording, not its
// transcription: a name no hub serves, so the pipeline's transcription
// fails at once (a download that failed would be waited for, for hours).
const std::string kUnfetchableModel = "SONDREL_MODEL=no-such-model\n";

// Asks which program the pid runs, not just whether the pid exists. For a process that has ended
// the link cannot be read and the answer is false; if the number has been reused by another
// program, the path does not match and the answer is false as well.
bool isRecorder(int pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe.string().find("klovi-recorder") != std::string::npos;
}

TEST_F(RecordingRoadTest, AMeetingIsRecordedStoppedProcessedAndDelivered) {
  installSpeechModel();
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  writeSettings(llm.settings() +
                "SONDREL_MODEL=tiny\nAUTO_STOP_SILENCE_SECONDS=0\n"
                "KLOVI_AUDIO_DIR=" +
                recordings() + "\n");

  ProcessResult started = runScript("bin/record-start");
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_TRUE(headline(started.out).starts_with("> 🔴 **Recording started** — ")) << started.out;
  // meeting-starting stands only for the time a start is waiting; once the start has succeeded,
  // recording-state takes its place.
  EXPECT_FALSE(exists(statePath("meeting-starting")));

  // Recording: recording-state names the live recorder first.
  const std::string stateText = read(statePath("recording-state"));
  // The order of the lines can only be checked on the raw text, since keys() looks values up by
  // name.
  ASSERT_TRUE(stateText.starts_with("pid=")) << stateText;
  auto recording = keys(statePath("recording-state"));
  const int recorder = std::stoi(recording["pid"]);
  EXPECT_TRUE(isRecorder(recorder));
  EXPECT_TRUE(
      std::regex_match(recording["started_at"], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  const std::string marker = recording["marker"];
  // The marker ends in the recorder's own pid: for recorder 4242 a fitting marker is
  // TRANSCRIPT_PENDING_1760000000_4242. It names the run file, the inflight file, the ledger line
  // and the receipt checked further down.
  EXPECT_TRUE(
      std::regex_match(marker, std::regex("TRANSCRIPT_PENDING_\\d+_" + std::to_string(recorder))))
      << marker;
  const std::string audio = recording["audio_file"];
  EXPECT_EQ(fs::path(audio).parent_path(), fs::path(recordings()));
  EXPECT_NE(started.out.find("<!-- " + marker + " -->"), std::string::npos) << started.out;

  // The two sentences go to different devices, so the recording has to take in both what the
  // speakers play and what the microphone hears.
  const pid_t others =
      daemon_.play("speakers", klovi::testing::makeSpeech(path("others.wav"), kOthersLine));
  const pid_t me = daemon_.play("microphone", klovi::testing::makeSpeech(path("me.wav"), kMeLine));
  // Both players must have ended before the stop, or the recording could be cut off in
  // mid-sentence and the length check at the end would mean nothing.
  EXPECT_EQ(daemon_.waitPlayer(others), 0);
  EXPECT_EQ(daemon_.waitPlayer(me), 0);

  ProcessResult stopped = runScript("bin/record-stop");
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(headline(stopped.out).starts_with("> ⏹️ **Recording stopped** — "))
      << stopped.out;
  EXPECT_EQ(stopped.out.find("⚠️"), std::string::npos);
  EXPECT_FALSE(exists(statePath("recording-state")));
  // Checked without waiting: by the time record-stop returns, the recorder must already be gone.
  EXPECT_FALSE(isRecorder(recorder));

  // Processing: the pipeline names itself while it summarizes.
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";
  // Read only once the summary request has arrived. The server holds back its answer until
  // release(), so the pipeline stays in this phase while the checks are made.
  auto status = keys(statePath("pipeline-status"));
  const int pipeline = std::stoi(status["pid"]);
  // Signal 0 delivers nothing; it only tells whether the process exists.
  EXPECT_EQ(::kill(pipeline, 0), 0);
  EXPECT_EQ(status["phase"], "summarizing");
  EXPECT_TRUE(exists(statePath("inflight/" + marker + ".status")));
  llm.release();

  // The outcome.
  awaitRun(marker);
  // The wait above ends when the run file appears, which does not yet mean the process is over.
  // The checks below that pipeline-status and the inflight file are gone need the pipeline to have
  // ended.
  waitForProcessEnd(pipeline);
  json::JSONValue run = readJson(statePath("runs/" + marker + ".json"));
  EXPECT_EQ(member(run, "status"), "ok");
  EXPECT_EQ(member(run, "op"), "create");
  const std::string note = member(run, "target");
  EXPECT_NE(read(note).find("## Summary\n\nThe team agreed to ship the release on Friday."),
            std::string::npos)
      << read(note);
  std::vector<std::string> ledger = lines("usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_NE(ledger[0].find("\"marker\":\"" + marker + "\""), std::string::npos);
  // The line measures what was recorded: both sentences were played into it.
  auto line = json::parseValue(ledger[0]);
  ASSERT_TRUE(line.has_value()) << ledger[0];
  // A dur_sec that is no number counts as 0 and fails here, just like a recording that is too
  // short.
  EXPECT_GT(line->objectValue()->at("dur_sec").numericValue().value_or(0), 2.0) << ledger[0];
  const std::string receipts = read(statePath("delivery/receipts.jsonl"));
  EXPECT_NE(receipts.find("\"artifact_id\":\"" + marker + "\""), std::string::npos);
  EXPECT_NE(receipts.find("\"status\":\"delivered\""), std::string::npos) << receipts;
  EXPECT_FALSE(exists(statePath("pipeline-status")));
  EXPECT_FALSE(exists(statePath("inflight/" + marker + ".status")));
  EXPECT_TRUE(exists(audio));
}

TEST_F(RecordingRoadTest, ASecondStartSaysAlreadyInProgressAndLeavesTheFirstAlone) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nSUMMARIZE_ENABLED=0\nKLOVI_AUDIO_DIR=" +
                recordings() + "\n" + kUnfetchableModel);
  ASSERT_EQ(runScript("bin/record-start").status, 0);
  // The whole text is kept, so any change the second start makes to the file shows up in the
  // comparison below.
  const std::string first = read(statePath("recording-state"));
  const int recorder = std::stoi(keys(statePath("recording-state"))["pid"]);

  ProcessResult again = runScript("bin/record-start");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(headline(again.out), "> ⚠️ A recording is already in progress. Stop it first.");
  EXPECT_EQ(read(statePath("recording-state")), first);
  EXPECT_TRUE(isRecorder(recorder));
  EXPECT_FALSE(exists(statePath("meeting-starting")));
  // A default-constructed directory_iterator is the end iterator, so this says that the folder is
  // not empty.
  EXPECT_EQ(fs::directory_iterator(recordings()) == fs::directory_iterator(), false);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(recordings())) {
    // extension() gives only the last suffix, so a companion such as x.m4a.silence.json counts as
    // .json and not as a recording. A second recorder would have left a second .m4a.
    if (entry.path().extension() == ".m4a") ++files;
  }
  EXPECT_EQ(files, 1u);

  // The marker must be read before the stop, which removes recording-state. Waiting for the run
  // afterwards lets the pipeline write its result before the fixture goes away.
  const std::string marker = keys(statePath("recording-state"))["marker"];
  ASSERT_EQ(runScript("bin/record-stop").status, 0);
  awaitRun(marker);
}

// A double click, or the window and the tray stopping at once: the
// recording stops, and one pipeline processes it; the other stop says so
// (when it comes to the recording after its recorder ended, as one that
// ended by itself).
TEST_F(RecordingRoadTest, TwoStopsAtOnceStopTheRecordingAndProcessItOnce) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nSUMMARIZE_ENABLED=0\nKLOVI_AUDIO_DIR=" +
                recordings() + "\n" + kUnfetchableModel);
  ASSERT_EQ(runScript("bin/record-start").status, 0);
  // All three values are taken before the stops start, since either of them may remove the file.
  const std::string marker = keys(statePath("recording-state"))["marker"];
  const int recorder = std::stoi(keys(statePath("recording-state"))["pid"]);
  const std::string audio = keys(statePath("recording-state"))["audio_file"];

  // Both are started before either is waited for, so that they overlap. Each writes to its own
  // file, which keeps the two texts apart.
  std::vector<ChildProcess> stops;
  for (const char* name : {"first.out", "second.out"}) {
    stops.emplace_back(
        std::vector<std::string>{script("bin/record-stop")},
        klovi::testing::ChildOptions{.env = environment(soundEnv()),
                                     .in = klovi::testing::Stdio::discard(),
                                     .out = klovi::testing::Stdio::file(path(name))});
  }
  for (auto& stop : stops) EXPECT_EQ(stop.wait(), 0);
  EXPECT_FALSE(isRecorder(recorder));
  const std::string outputs[] = {read(path("first.out")), read(path("second.out"))};
  // Counts the stops that set the pipeline going. Either text may be the one: if the first stop
  // ends the recorder and the second then finds it dead, the second may start the processing and
  // the first reports it as already under way. Which stop wins is left open; that exactly one does
  // is not.
  int processing = 0;
  for (const std::string& out : outputs) {
    if (out.find("> Transcribing and summarizing; the note follows.\n") != std::string::npos ||
        out == "The recorder had ended by itself; what it recorded is being processed.\n") {
      ++processing;
    } else {
      EXPECT_TRUE(out.find("already being processed") != std::string::npos ||
                  out.find("> The recording has already been processed.\n") != std::string::npos ||
                  out == "No recording is running.\n")
          << out;
    }
  }
  EXPECT_EQ(processing, 1) << outputs[0] << outputs[1];

  awaitRun(marker);
  // The stops' own words are not enough: the log must show one start of processing for this marker
  // and audio file, and the ledger one line.
  std::size_t starts = 0;
  for (const std::string& line : lines("transcribe.log")) {
    if (line.find(marker + " (" + audio + "); processing") != std::string::npos) ++starts;
  }
  EXPECT_EQ(starts, 1u);
  std::size_t ledger = 0;
  for (const std::string& line : lines("usage.jsonl")) {
    if (line.find("\"marker\":\"" + marker + "\"") != std::string::npos) ++ledger;
  }
  EXPECT_EQ(ledger, 1u);
}

TEST_F(RecordingRoadTest, TheRecordersRefusalsBecomeTheStartsHeadlines) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nKLOVI_AUDIO_DIR=" + recordings() + "\n");
  fs::create_directories(state());
  struct Case {
    const char* name;
    // A function, so that a case's preparation runs just before its script. Were the lock taken
    // while the table is built, the first case would meet it too.
    std::function<std::vector<std::string>()> env;
    std::string headline;
    int status;
  };
  // Declared outside the table because the lock lasts as long as this descriptor stays open; it is
  // closed after the loop.
  int held = -1;
  const Case cases[] = {
      {"no sound server",
       [&] {
         return std::vector<std::string>{"PULSE_SERVER=unix:" + path("no-server"),
                                         "XDG_RUNTIME_DIR=" + path("")};
       },
       "> ❌ **No sound server (PulseAudio or PipeWire) can be reached.**", 1},
      {"the capture lock held by another capture",
       [&] {
         held = ::open(statePath("recording.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
         EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         return soundEnv();
       },
       "> ⚠️ A recording is already in progress. Stop it first.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = run({script("bin/record-start")}, c.env());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(headline(result.out), c.headline) << result.out;
    EXPECT_FALSE(exists(statePath("meeting-starting")));
    EXPECT_FALSE(exists(statePath("recording-state")));
    // A refused start must leave nothing behind, so any entry at all is a failure.
    for (const auto& entry : fs::directory_iterator(recordings())) {
      ADD_FAILURE() << "left in the recordings folder: " << entry.path();
    }
  }
  if (held >= 0) ::close(held);
}

TEST_F(RecordingRoadTest, ARecorderThatNeverAnnouncesIsStoppedWithinTheClicksWait) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nKLOVI_AUDIO_DIR=" + recordings() + "\n");
  fs::create_directories(state());
  const int server = silentServer();
  const std::string socketPath = path("silent-server");

  // Started as a child and not through run, because the test has to look at the state folder while
  // the script is still waiting.
  ChildProcess start(
      {script("bin/record-start")},
      {.env = environment({"PULSE_SERVER=unix:" + socketPath, "XDG_RUNTIME_DIR=" + path("")}),
       .in = klovi::testing::Stdio::discard()});
  // While it waits, meeting-starting names it, with integer times.
  waitForFile(state(), "meeting-starting");
  auto starting = keys(statePath("meeting-starting"));
  // The pid is that of the record-start script itself, not of the recorder it has started.
  EXPECT_EQ(starting["pid"], std::to_string(start.pid()));
  // Seconds since 1970, which have ten digits, such as 1760000000; a fraction would not match.
  EXPECT_TRUE(std::regex_match(starting["started_at"], std::regex(R"(\d{10})")));
  EXPECT_TRUE(std::regex_match(starting["owner_started_at"], std::regex(R"(\d{10})")));

  // Read to the end before waiting, so that the script cannot block on output nobody takes.
  const std::string out = start.readToEnd();
  EXPECT_EQ(start.wait(), 1);
  EXPECT_EQ(headline(out), "> ❌ The recorder didn't start in time and was stopped. Try again.");
  EXPECT_FALSE(exists(statePath("meeting-starting")));
  EXPECT_FALSE(exists(statePath("recording-state")));
  ::close(server);
}

TEST_F(RecordingRoadTest, AStartCutShortWhileTheRecorderComesUpStopsTheRecorder) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nKLOVI_AUDIO_DIR=" + recordings() + "\n");
  fs::create_directories(state());
  const int server = silentServer();
  ChildProcess start({script("bin/record-start")},
                     {.env = environment({"PULSE_SERVER=unix:" + path("silent-server"),
                                          "XDG_RUNTIME_DIR=" + path("")}),
                      .in = klovi::testing::Stdio::discard()});
  // The recorder opens its log first thing.
  waitForFile(state(), "recorder.log");
  // No recording-state exists yet to name the recorder, so it is looked up in /proc by the folder
  // it was told to write to.
  const int recorder = recorderWriting(recordings());
  // Stops the test on -1, which names no process that could be waited for below.
  ASSERT_GT(recorder, 0);

  start.kill(SIGTERM);
  // 143 is 128 + 15, the shell's status for an end by SIGTERM.
  EXPECT_EQ(start.wait(), 143);
  // The recorder is the script's child, not the test's, so the status above says nothing about it;
  // its own end has to be waited for.
  waitForProcessEnd(recorder);
  EXPECT_FALSE(exists(statePath("meeting-starting")));
  EXPECT_FALSE(exists(statePath("recording-state")));
  ::close(server);
}

TEST_F(RecordingRoadTest, ASilentRecordingIsWarnedAboutAndStopsByItself) {
  // The one test here with a limit other than 0. No record-stop is called: the run file can only
  // appear if the recording ends by itself.
  writeSettings("AUTO_STOP_SILENCE_SECONDS=8\nSUMMARIZE_ENABLED=0\nKLOVI_AUDIO_DIR=" +
                recordings() + "\n" + kUnfetchableModel);
  ASSERT_EQ(runScript("bin/record-start").status, 0);
  const std::string marker = keys(statePath("recording-state"))["marker"];

  // Nothing is played: the watcher stops it, and the pipeline runs.
  awaitRun(marker);
  EXPECT_FALSE(exists(statePath("recording-state")));
  const std::string log = read(statePath("transcribe.log"));
  // The three texts follow the watcher through its steps: the silence is noticed, the warning is
  // given, and the stop names the limit that was set.
  EXPECT_NE(log.find("silence: " + marker + ": silent for"), std::string::npos) << log;
  EXPECT_NE(log.find("warning that it stops in 5s"), std::string::npos) << log;
  EXPECT_NE(log.find("(AUTO_STOP_SILENCE_SECONDS=8): stopping"), std::string::npos) << log;
}

TEST_F(RecordingRoadTest, SilenceButtonsKeepTheLiveRecordingGoing) {
  writeSettings("AUTO_STOP_SILENCE_SECONDS=0\nSUMMARIZE_ENABLED=0\nKLOVI_AUDIO_DIR=" +
                recordings() + "\n" + kUnfetchableModel);
  ASSERT_EQ(runScript("bin/record-start").status, 0);
  const std::string marker = keys(statePath("recording-state"))["marker"];

  // The second argument is in minutes: 10 puts "until" 600 seconds ahead.
  EXPECT_EQ(run({script("lib/silence-ignore.sh"), marker, "10"}).status, 0);
  auto snoozed = keys(statePath("silence-override"));
  EXPECT_EQ(snoozed["marker"], marker);
  const long until = std::stol(snoozed["until"]);
  const long now = static_cast<long>(std::time(nullptr));
  // The clock is read after the script has run, so "until" cannot lie beyond now + 600. The lower
  // bound allows five seconds in between: a script that ran at 1000 writes 1600, and a test
  // reading 1003 accepts 1598 to 1603.
  EXPECT_GE(until, now + 600 - 5);
  EXPECT_LE(until, now + 600);

  EXPECT_EQ(run({script("lib/silence-ignore.sh"), marker}).status, 0);
  // Without minutes the recording is ignored for good. The whole file is compared, so the "until"
  // of the earlier snooze must be gone.
  EXPECT_EQ(read(statePath("silence-override")), "marker=" + marker + "\nignore=1\n");

  // A well-formed marker that is not the live recording's gives 1, and the override of the live
  // one stays as it was.
  EXPECT_EQ(run({script("lib/silence-ignore.sh"), "TRANSCRIPT_PENDING_1_2", "5"}).status, 1);
  EXPECT_EQ(read(statePath("silence-override")), "marker=" + marker + "\nignore=1\n");

  ASSERT_EQ(runScript("bin/record-stop").status, 0);
  awaitRun(marker);
}

}  // namespace
}  // namespace klovi::bundle::testing
