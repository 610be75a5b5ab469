// record-start, record-stop and silence-ignore.sh where no recorder runs:
// the refusals and their texts, the files that must not outlive them, and
// the sweep of old recordings that a start makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "file_wait.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ProcessResult;

class RecordScriptsTest : public BundleTest {
 protected:
  // A file whose modification time lies `ageSeconds` in the past.
  void makeAged(const std::string& file, long ageSeconds) const {
    klovi::testing::writeFile(file, "x");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    timeval times[2] = {{seconds - ageSeconds, 0}, {seconds - ageSeconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0) << file;
  }
};

TEST_F(RecordScriptsTest, AStartWithoutTheRecorderRefusesAndLeavesNoStartingFile) {
  const std::string root = rootWithout("klovi-recorder");
  ProcessResult result = run({root + "/bin/record-start"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(headline(result.out),
            "> ❌ The recorder is missing (" + root + "/bin/klovi-recorder). Reinstall Klovi.");
  EXPECT_FALSE(exists(statePath("meeting-starting")));
  EXPECT_FALSE(exists(statePath("recording-state")));
  EXPECT_NE(read(statePath("transcribe.log")).find("record-start: ✗ The recorder is missing"),
            std::string::npos);
  // The state folder is the owner's alone.
  EXPECT_EQ(fs::status(state()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RecordScriptsTest, AStartSweepsRecordingsOlderThanTheRetention) {
  const std::string root = rootWithout("klovi-recorder");
  const long day = 86400;
  const std::string dir = recordings();
  fs::create_directories(dir + "/folder.m4a");
  makeAged(dir + "/old.m4a", 8 * day);
  for (const char* companion :
       {".transcript.json", ".summary.failed", ".markers.json", ".silence.json"}) {
    makeAged(dir + "/old.m4a" + companion, 8 * day);
  }
  makeAged(dir + "/.hidden.m4a", 8 * day);
  makeAged(dir + "/edge.m4a", 7 * day - 5);
  makeAged(dir + "/young.m4a", 1 * day);
  makeAged(dir + "/OLD.M4A", 8 * day);
  makeAged(dir + "/old.wav", 8 * day);
  makeAged(path("elsewhere.m4a"), 8 * day);
  fs::create_symlink(path("elsewhere.m4a"), dir + "/link.m4a");
  klovi::testing::writeFile(vault() + "/old.md", "a note");

  struct Case {
    std::string days;
    std::vector<std::string> gone;
  };
  // "+7" is read as 7; anything that is not an integer keeps everything.
  const Case cases[] = {
      {"0", {}},
      {"-3", {}},
      {"seven", {}},
      {"+7",
       {"old.m4a", "old.m4a.transcript.json", "old.m4a.summary.failed", "old.m4a.markers.json",
        "old.m4a.silence.json", ".hidden.m4a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    writeSettings("KLOVI_AUDIO_DIR=" + dir + "\nKLOVI_AUDIO_RETENTION_DAYS=" + c.days + "\n");
    run({root + "/bin/record-start"});
    for (const char* name :
         {"old.m4a", "old.m4a.transcript.json", "old.m4a.summary.failed", "old.m4a.markers.json",
          "old.m4a.silence.json", ".hidden.m4a", "edge.m4a", "young.m4a", "OLD.M4A", "old.wav",
          "link.m4a", "folder.m4a"}) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
      EXPECT_EQ(exists(dir + "/" + name), !gone) << name;
    }
  }
  EXPECT_TRUE(exists(path("elsewhere.m4a")));
  EXPECT_TRUE(exists(vault() + "/old.md"));
  EXPECT_NE(read(statePath("transcribe.log")).find("record-start: removed " + dir + "/old.m4a"),
            std::string::npos);
}

TEST_F(RecordScriptsTest, AStopWithNothingRecordingSaysSoWithoutAWarning) {
  // No recording-state; one naming a process that has ended; one naming a
  // live process that is no recorder.
  ProcessResult ended = run({"true"});
  ASSERT_EQ(ended.status, 0);
  const std::vector<std::string> states = {
      "", "pid=999999999\nmarker=TRANSCRIPT_PENDING_1_2\n",
      "pid=" + std::to_string(getpid()) + "\nmarker=TRANSCRIPT_PENDING_1_2\n"};
  for (const std::string& contents : states) {
    SCOPED_TRACE(contents);
    fs::create_directories(state());
    if (!contents.empty()) klovi::testing::writeFile(statePath("recording-state"), contents);
    ProcessResult result = run({script("bin/record-stop")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "No recording is running.\n");
    EXPECT_EQ(result.out.find("⚠️"), std::string::npos);
    EXPECT_FALSE(exists(statePath("recording-state")));
    EXPECT_FALSE(exists(statePath("pipeline-status")));
  }
  EXPECT_TRUE(lines("usage.jsonl").empty());
}

TEST_F(RecordScriptsTest, AStopAfterTheRecorderDiedProcessesWhatItRecordedOnce) {
  writeDestinations();
  writeSettings("SUMMARIZE_ENABLED=0\n");
  const std::string audio = meeting("crashed.m4a");
  writeTranscript(audio);
  const std::string marker = "TRANSCRIPT_PENDING_1765965600_77";
  fs::create_directories(statePath("runs"));
  klovi::testing::writeFile(statePath("recording-state"),
                            "pid=999999999\nstarted_at=2025-12-17 10:00:00\nmarker=" + marker +
                                "\naudio_file=" + audio + "\ntemplate_id=\n");

  ProcessResult stop = run({script("bin/record-stop")});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out, "The recorder had ended by itself; what it recorded is being processed.\n");
  EXPECT_FALSE(exists(statePath("recording-state")));
  waitForFile(statePath("runs"), marker + ".json");
  EXPECT_EQ(member(readJson(statePath("runs/" + marker + ".json")), "status"), "ok");

  // Once: with its run done, the same file names nothing more to do.
  klovi::testing::writeFile(statePath("recording-state"),
                            "pid=999999999\nmarker=" + marker + "\naudio_file=" + audio + "\n");
  EXPECT_EQ(run({script("bin/record-stop")}).out, "No recording is running.\n");
}

// A stop that sets a run going in the background says, after its
// headline, when that run must first fetch the speech model: the wait that
// follows is then no surprise. A transcript beside the recording needs no
// model, and nothing is said.
TEST_F(RecordScriptsTest, AStopSaysWhenTheRunMustFetchTheSpeechModelFirst) {
  writeDestinations();
  writeSettings("SUMMARIZE_ENABLED=0\nSONDREL_MODEL=tiny\n");
  // A stand-in recorder: the scripts know one by its program's name.
  fs::create_directories(path("fake"));
  fs::copy_file("/bin/sleep", path("fake/klovi-recorder"));
  const std::string notice = "> The speech model tiny is missing and will be fetched first; " +
                             statePath("transcribe.log") + " shows the wait.";
  for (const bool transcribed : {true, false}) {
    SCOPED_TRACE(transcribed ? "with a transcript" : "without one");
    const std::string name = transcribed ? "offline.m4a" : "online.m4a";
    const std::string audio = meeting(name);
    if (transcribed) writeTranscript(audio);
    const std::string marker =
        std::string("TRANSCRIPT_PENDING_1765965600_") + (transcribed ? "11" : "12");
    klovi::testing::ChildProcess recorder({path("fake/klovi-recorder"), "600"}, {});
    fs::create_directories(statePath("runs"));
    klovi::testing::writeFile(statePath("recording-state"),
                              "pid=" + std::to_string(recorder.pid()) + "\nmarker=" + marker +
                                  "\naudio_file=" + audio + "\ntemplate_id=\n");

    ProcessResult stop = run({script("bin/record-stop")});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(recorder.wait(), 128 + SIGTERM);
    EXPECT_TRUE(headline(stop.out).starts_with("> ⏹️ **Recording stopped** — ")) << stop.out;
    EXPECT_EQ(stop.out.find(notice) != std::string::npos, !transcribed) << stop.out;
    if (transcribed) {
      waitForFile(statePath("runs"), marker + ".json");
      continue;
    }
    // The run waits for a model that cannot arrive: it is ended with all
    // it started (its own session).
    waitForFile(state(), "pipeline-status");
    const int pipeline = std::stoi(keys(statePath("pipeline-status"))["pid"]);
    ASSERT_GT(pipeline, 1);
    ASSERT_EQ(::kill(-pipeline, SIGKILL), 0);
    waitForProcessEnd(pipeline);
  }
}

// Two stops at once after the recorder died (the window's and the tray's):
// one sets the pipeline going, the other says it is already being
// processed, or, once that run is over, that nothing records. The two race,
// so the stops are made for several recordings.
TEST_F(RecordScriptsTest, TwoStopsAtOnceAfterTheRecorderDiedProcessItOnce) {
  writeDestinations();
  writeSettings("SUMMARIZE_ENABLED=0\n");
  const std::string audio = meeting("crashed.m4a");
  writeTranscript(audio);
  fs::create_directories(statePath("runs"));
  const std::string started =
      "The recorder had ended by itself; what it recorded is being processed.\n";
  const int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    const std::string marker = "TRANSCRIPT_PENDING_1765965600_" + std::to_string(100 + round);
    SCOPED_TRACE(marker);
    klovi::testing::writeFile(statePath("recording-state"),
                              "pid=999999999\nmarker=" + marker + "\naudio_file=" + audio + "\n");
    std::vector<klovi::testing::ChildProcess> stops;
    for (const char* name : {"first.out", "second.out"}) {
      stops.emplace_back(
          std::vector<std::string>{script("bin/record-stop")},
          klovi::testing::ChildOptions{.env = environment(),
                                       .in = klovi::testing::Stdio::discard(),
                                       .out = klovi::testing::Stdio::file(path(name))});
    }
    for (auto& stop : stops) EXPECT_EQ(stop.wait(), 0);
    const std::string outputs[] = {read(path("first.out")), read(path("second.out"))};
    EXPECT_EQ((outputs[0] == started) + (outputs[1] == started), 1) << outputs[0] << outputs[1];
    for (const std::string& out : outputs) {
      if (out == started) continue;
      EXPECT_TRUE(out ==
                      "The recorder had ended by itself; what it recorded is already being "
                      "processed.\n" ||
                  out == "No recording is running.\n")
          << out;
    }
    waitForFile(statePath("runs"), marker + ".json");
    std::size_t starts = 0;
    for (const std::string& line : lines("transcribe.log")) {
      if (line.find("record-stop: the recorder of " + marker + " ") != std::string::npos) ++starts;
    }
    EXPECT_EQ(starts, 1u);
  }
  EXPECT_EQ(lines("usage.jsonl").size(), static_cast<std::size_t>(rounds));
}

TEST_F(RecordScriptsTest, SilenceIgnoreRefusesWhatIsNotTheLiveRecording) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"TRANSCRIPT_PENDING_1760000000_4242"}, 1},
      {{"TRANSCRIPT_PENDING_1760000000_4242", "10"}, 1},
      {{}, 64},
      {{"TRANSCRIPT_PENDING_1760000000_4242", "7"}, 64},
      {{"TRANSCRIPT_PENDING_1760000000_4242", "5", "5"}, 64},
      {{"TRANSCRIPT_PENDING_1_2/../x"}, 64},
      {{"TRANSCRIPT_PENDING_1_2_3"}, 64},
      {{"TRANSCRIPT_PENDING_1_12345678901"}, 64},
      {{"TRANSCRIPT_PENDING_1_2\n"}, 64},
      {{"hello"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    std::vector<std::string> argv = {script("lib/silence-ignore.sh")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(argv).status, c.status);
  }
  EXPECT_FALSE(exists(statePath("silence-override")));
}

}  // namespace
}  // namespace klovi::bundle::testing
