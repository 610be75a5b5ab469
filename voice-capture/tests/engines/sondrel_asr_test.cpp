// The engine-process speech engine with the stub engine playing every way
// an engine can fail: no program, one that cannot run, outsize and cut
// transcripts, a job past its deadline, a crashing server, a server with
// no memory figures, overlapping presses, and pre-started engines given up
// while they still load.
#include "klovi/voice/engines/sondrel_asr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "klovi/platform/manual_clock.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using Route = DictationTranscribeRoute;
using ::testing::HasSubstr;

// The stub's log lines begin with the kind of start, as in "cold SONDREL_MODEL=small LANGUAGE=de",
// so the prefix "cold" counts cold starts whatever settings follow.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

class SondrelASRTest : public testing::VoiceEngineFixture {
 protected:
  // The file has to exist even though its content is not read: a missing one is refused with
  // audioFileNotFound before any engine gets the job.
  SondrelASRTest() { writeFile("a.m4a", "not audio: the stub never reads it"); }

  std::string audio() { return path("a.m4a"); }
  // Wraps the message as a whole result, so a test compares success or failure, the error and its
  // text in one step.
  TranscribeResult failure(const std::string& detail) {
    return std::unexpected(DictationASRError::transcriptionFailed(detail));
  }
  void awaitHeldServer(SondrelASR& asr) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!asr.warmSlot().holdsServer() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(asr.warmSlot().holdsServer());
  }
  // Waits for the stub's `count`th start of `route` (the start task runs on
  // a thread of its own).
  void awaitStarts(const std::string& route, std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countOf(starts(), route) < count && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    // The loop ends at count or more, but this asks for exactly count, so one start too many fails
    // as well as one too few.
    ASSERT_EQ(countOf(starts(), route), count);
  }
  // Settled means that the arm has ended, whether or not it left a server behind. Tests whose
  // server dies while starting use this, since awaitHeldServer() would run into its limit.
  void awaitArmSettled(SondrelASR& asr) {
    while (asr.warmSlot().armInFlight()) std::this_thread::yield();
  }
  // Presses once: the capture begins, then its (existing) file is
  // transcribed.
  TranscribeResult press(SondrelASR& asr) {
    QuickNoteCaptureID capture;
    asr.beginCapture(capture);
    return asr.transcribe(audio(), capture, nullptr);
  }
};

TEST_F(SondrelASRTest, NoEngineProgramIsSaidOnEveryPath) {
  auto asr = sondrel("");
  // One message for both calls below: a missing program has to be reported the same way by warm()
  // and by transcribe().
  const TranscribeResult missing = failure("the Klovi engine isn't available in this build");
  EXPECT_EQ(asr->warm(), std::unexpected(missing.error()));
  EXPECT_EQ(asr->transcribe(audio()), missing);
  asr->setWarmEngine(true);
  EXPECT_EQ(asr->warmEngineNote(), "no engine binary in this build");
  // Beginning a capture has no result to carry an error, so the check is that no process appears.
  asr->beginCapture(QuickNoteCaptureID());
  EXPECT_EQ(engines(), std::vector<pid_t>{});
}

TEST_F(SondrelASRTest, AnEngineThatCannotRunIsNamed) {
  writeFile("klovi-engine", "#!/bin/sh\n");
  ::chmod(path("klovi-engine").c_str(), 0644);
  // Two unusable paths, a file without execute permission and path("") with no file name, have to
  // give the same messages, each with the path in it.
  for (const std::string& bin : {path("klovi-engine"), path("")}) {
    auto asr = sondrel(bin);
    EXPECT_EQ(asr->transcribe(audio()), failure("the Klovi engine isn't executable at " + bin));
    asr->setWarmEngine(true);
    EXPECT_EQ(asr->warmEngineNote(), "the engine at " + bin + " is not executable");
  }
}

TEST_F(SondrelASRTest, AMissingAudioFileEndsTheCapturesPreStartedEngine) {
  stub("never-serve");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  QuickNoteCaptureID capture;
  asr->beginCapture(capture);
  // Without this wait the transcription could fail before the engine was started, and the test
  // would not show that a loading one is ended.
  awaitStarts("await", 1);
  EXPECT_EQ(
      asr->transcribe(path("gone.m4a"), capture, nullptr),
      TranscribeResult(std::unexpected(DictationASRError::audioFileNotFound(path("gone.m4a")))));
  // Polled, because the engine may still be going when transcribe() has returned its error.
  EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{}) << "the loading engine was left";
  EXPECT_EQ(awaitNoWorkFolders(), std::vector<std::string>{});
}

TEST_F(SondrelASRTest, AbandoningLeavesNoEngineEvenOneStillLoading) {
  stub("never-serve");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  QuickNoteCaptureID first;
  asr->beginCapture(first);
  awaitStarts("await", 1);
  // Names the capture to give up, while abandonCaptureNow() further down takes whichever one is
  // current; both have to end an engine that is still loading.
  asr->abandonCapture(first);
  EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{});
  QuickNoteCaptureID second;
  asr->beginCapture(second);
  awaitStarts("await", 2);
  asr->abandonCaptureNow();
  EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{});
  // Two captures, two starts: giving one up does not start a replacement.
  EXPECT_EQ(countOf(starts(), "await"), 2u);
  // Given up before its engine may even have been spawned.
  QuickNoteCaptureID third;
  // No wait for the start here, on purpose: the abandon may come before, during or after the
  // spawn, and no outcome may leave a process.
  asr->beginCapture(third);
  asr->abandonCaptureNow();
  // Destroys the engine object before the checks, so nothing it left running can tidy up later on
  // its behalf. The folders are then read once, without polling.
  asr.reset();
  EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{});
  EXPECT_EQ(workFolders(), std::vector<std::string>{}) << "a working folder outlived its engine";
}

TEST_F(SondrelASRTest, AnAbandonedReadyEngineTakesItsWorkingFolderWithIt) {
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  for (int i = 0; i < 2; ++i) {
    QuickNoteCaptureID capture;
    asr->beginCapture(capture);
    std::promise<void> ready;
    // The ready phase may be reported more than once, and a second set_value() on the promise
    // would throw.
    bool told = false;
    // Registering after beginCapture() misses nothing, because a new observer is first told the
    // phase already reached.
    asr->preSpawn().observePhases(
        [&](ASRModelPhase phase) {
          if (phase == ASRModelPhase::ready && !told) {
            told = true;
            ready.set_value();
          }
        },
        capture);
    // Being ready is reported before the start task has handed its engine over, so this wait alone
    // is not enough and startSettled() is polled as well.
    ready.get_future().wait();
    // Its start has handed the ready engine over to the slot.
    while (!asr->preSpawn().startSettled()) std::this_thread::yield();
    // The two passes take the two ways of giving up, and both have to remove the folder of an
    // engine that had finished loading.
    if (i == 0) {
      asr->abandonCapture(capture);
    } else {
      asr->abandonCaptureNow();
    }
    EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{});
    EXPECT_EQ(workFolders(), std::vector<std::string>{}) << (i == 0 ? "abandoned" : "killed");
  }
}

TEST_F(SondrelASRTest, AnOlderCapturesBeginAfterANewerOnesStartsNothing) {
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  QuickNoteCaptureID older;
  QuickNoteCaptureID newer;
  asr->beginCapture(newer);
  awaitStarts("await", 1);
  // The IDs are ordered by construction, so this begin is out of date: it must neither start an
  // engine nor displace the one that waits for the newer capture.
  asr->beginCapture(older);
  EXPECT_EQ(asr->transcribe(audio(), newer, nullptr), TranscribeResult("stub words"));
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::preSpawnedEngine);
  EXPECT_EQ(countOf(starts(), "await"), 1u);
}

TEST_F(SondrelASRTest, ATranscriptionWithoutACaptureClaimsWhateverWasPreStarted) {
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  asr->beginCapture(QuickNoteCaptureID());
  awaitStarts("await", 1);
  // No capture is named, so the owner is not compared: the engine started for some capture is
  // taken instead of a cold one being started.
  EXPECT_EQ(asr->transcribe(audio()), TranscribeResult("stub words"));
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::preSpawnedEngine);
  EXPECT_EQ(countOf(starts(), "cold"), 0u);
  EXPECT_EQ(workFolders(), std::vector<std::string>{});
}

TEST_F(SondrelASRTest, WithTheWarmEngineOffNoServerEverStarts) {
  writeSettings("export KLOVI_WARM_ENGINE_IDLE_SECONDS=\"0\"\n");
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  // Asks for the warm engine although the settings give it an idle time of 0; the setting wins.
  asr->setWarmEngine(true);
  EXPECT_EQ(press(*asr), TranscribeResult("stub words"));
  EXPECT_EQ(asr->lastTranscribeReport(),
            (DictationTranscribeReport{Route::preSpawnedEngine,
                                       "off (KLOVI_WARM_ENGINE_IDLE_SECONDS=0)"}));
  // The press above used up its pre-started engine and no capture has begun since, so this one has
  // to run cold.
  EXPECT_EQ(asr->transcribe(audio()), TranscribeResult("stub words"));
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::coldEngine);
  EXPECT_EQ(asr->warmEngineNote(), "off (KLOVI_WARM_ENGINE_IDLE_SECONDS=0)");
  EXPECT_EQ(countOf(starts(), "serve"), 0u);
  // Stronger than the count above: no attempt to arm was even begun, not merely none that got as
  // far as a start.
  EXPECT_EQ(asr->warmSlot().armsBegun(), 0);
}

TEST_F(SondrelASRTest, TheEngineGetsTheModelAndLanguageButNoLocaleList) {
  // Both names are set in both places, with opposite winners: the system's "small" beats the
  // file's "tiny", but the system's LANGUAGE is a locale list, so the file's "de" is used.
  system_.set("SONDREL_MODEL", "small");
  system_.set("LANGUAGE", "en_US:en");
  writeSettings("export SONDREL_MODEL=\"tiny\"\nexport LANGUAGE=\"de\"\n");
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  EXPECT_EQ(asr->transcribe(audio()), TranscribeResult("stub words"));
  EXPECT_EQ(starts(), std::vector<std::string>{"cold SONDREL_MODEL=small LANGUAGE=de"});
}

TEST_F(SondrelASRTest, OutsizeAndCutTranscriptsAreRefused) {
  stub("big");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  // The limit is 8388608 bytes, and the stub's transcript is one byte over it.
  EXPECT_EQ(
      asr->transcribe(audio()),
      failure("the transcript the Klovi engine wrote was unexpectedly large (8388609 bytes)"));
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::coldEngine) << "the engine itself succeeded";
  // The same engine object is kept: the stub picks up its new mode at the next cold start.
  stub("truncated");
  EXPECT_EQ(asr->transcribe(audio()),
            failure("the transcript the Klovi engine wrote could not be read"));
  EXPECT_EQ(workFolders(), std::vector<std::string>{});
}

TEST_F(SondrelASRTest, ReadTranscriptTakesExactlyEightMebibytes) {
  platform::FileSystem& fs = platform::FileSystem::posix();
  const std::string head = "{\"text\":\"";
  const std::string tail = "\"}";
  // Fills the file to exactly the limit: 9 bytes of head, 2 of tail and 8388597 letters between
  // them make 8388608.
  writeFile("limit.json", head + std::string(8388608 - head.size() - tail.size(), 'a') + tail);
  auto text = SondrelASR::readTranscript(fs, path("limit.json"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 8388608 - head.size() - tail.size());
  EXPECT_EQ(SondrelASR::readTranscript(fs, path("none.json")),
            failure("the Klovi engine finished but wrote no transcript"));
}

TEST_F(SondrelASRTest, AWarmJobPastItsDeadlineIsKilledAndTheServerReArmedAfterItsBackOff) {
  // Applies to the stub's servers alone, while other starts follow "ok" below. A time-out
  // therefore proves that the press reached a warm server, as any other route would answer "stub
  // words".
  system_.set("STUB_ENGINE_MODE_SERVE", "hang");
  stub("ok");
  platform::ManualClock backoff;
  SondrelASR::Options options;
  // Runs on real time, unlike the back-off, which follows the manual clock set next.
  options.jobTimeout = 1;
  options.slotClock = &backoff;
  auto asr = sondrel(KLOVI_STUB_ENGINE, options);
  asr->setWarmEngine(true);
  awaitHeldServer(*asr);
  EXPECT_EQ(press(*asr), failure("transcription didn't finish within 1s"));
  // Its exit may count as a crash (a back-off of 2 s) or come after it was
  // retired: past the back-off, a press is served by a new server either way.
  backoff.advance(std::chrono::seconds(2));
  EXPECT_EQ(press(*asr), failure("transcription didn't finish within 1s"));
  // One server for each press: the first was killed at its deadline and not used again.
  EXPECT_EQ(countOf(starts(), "serve"), 2u);
}

TEST_F(SondrelASRTest, AColdRunPastItsDeadlineIsKilled) {
  stub("hang");
  SondrelASR::Options options;
  options.jobTimeout = 1;
  auto asr = sondrel(KLOVI_STUB_ENGINE, options);
  EXPECT_EQ(asr->transcribe(audio()), failure("transcription didn't finish within 1s"));
  // A route is recorded once an engine has done its job, so a killed run leaves none. The outsize
  // transcript above differs, as its engine did succeed.
  EXPECT_EQ(asr->lastTranscribeRoute(), std::nullopt);
}

TEST_F(SondrelASRTest, AFailedWarmJobSaysSoAndArmsAFreshServer) {
  system_.set("STUB_ENGINE_MODE_SERVE", "fail-job");
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  asr->setWarmEngine(true);
  awaitHeldServer(*asr);
  EXPECT_EQ(press(*asr), failure("bad audio"));
  // No press is needed in between: the failed job itself brings the replacement.
  awaitHeldServer(*asr);
  EXPECT_EQ(countOf(starts(), "serve"), 2u);
  EXPECT_EQ(countOf(starts(), "cold"), 0u) << "no other route after a failed job";
}

TEST_F(SondrelASRTest, AServerThatReportsNoMemoryIsRecycledAfterEveryJobAndSaidOnce) {
  stub("no-memory");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  asr->setWarmEngine(true);
  // Each pass waits for a server first, because the one before it is retired after its single job.
  for (int job = 0; job < 2; ++job) {
    awaitHeldServer(*asr);
    EXPECT_EQ(press(*asr), TranscribeResult("stub words"));
    EXPECT_EQ(asr->lastTranscribeReport(), (DictationTranscribeReport{Route::warmEngine, {}}));
  }
  awaitHeldServer(*asr);
  // One armed at the start and one after each of the two jobs.
  EXPECT_EQ(countOf(starts(), "serve"), 3u);
  // Three servers ran without memory figures, yet the line is there once: it is said per engine
  // object, not per server.
  EXPECT_EQ(diagnostics_.lines(),
            std::vector<std::string>{"[warm-engine] the engine reported no memory figures \u2014 "
                                     "recycling after every job until it does\n"});
}

TEST_F(SondrelASRTest, ACrashingServerIsReArmedAfterItsBackOffNotOnEveryPress) {
  system_.set("STUB_ENGINE_MODE_SERVE", "die");
  stub("ok");
  platform::ManualClock backoff;
  SondrelASR::Options options;
  options.slotClock = &backoff;
  auto asr = sondrel(KLOVI_STUB_ENGINE, options);
  asr->setWarmEngine(true);
  // This server exits before it serves, so there is none to wait for; the end of the arm is the
  // event to go by.
  awaitArmSettled(*asr);
  EXPECT_THAT(asr->warmEngineNote(),
              ::testing::Optional(HasSubstr("the engine exited before serving: ")));
  struct Step {
    // Seconds since the step before, whereas serves counts all servers started so far.
    double advance;
    std::size_t serves;
  };
  // The first crash sets a back-off of 2 s: at 1.9 s there is still one start, and 0.1 s later a
  // second. Its crash doubles the wait to 4 s, so 3.9 s adds nothing and 0.1 s more brings the
  // third. The next wait is 8 s, passed in one step. Reaching the limit exactly is enough.
  for (const Step& step :
       std::vector<Step>{{0, 1}, {1.9, 1}, {0.1, 2}, {3.9, 2}, {0.1, 3}, {8, 4}}) {
    backoff.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(step.advance)));
    // Whatever the back-off, the press itself succeeds by another route.
    EXPECT_EQ(press(*asr), TranscribeResult("stub words"));
    awaitArmSettled(*asr);
    EXPECT_EQ(countOf(starts(), "serve"), step.serves) << "after " << step.advance << " s";
  }
}

TEST_F(SondrelASRTest, AnOverlappingPressFallsBackAndSaysTheServerWasHeld) {
  system_.set("STUB_ENGINE_MODE_SERVE", "hang");
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  asr->setWarmEngine(true);
  awaitHeldServer(*asr);
  // Runs on its own thread, since the stub's server hangs on the job and the call does not return
  // until it is ended.
  auto first = std::async(std::launch::async, [&] { return asr->transcribe(audio()); });
  while (!std::filesystem::exists(startLog()) || workFolders().empty()) std::this_thread::yield();
  // The loop above has seen a working folder, so the first job has begun and has the server; this
  // press must go cold instead of queueing behind it.
  EXPECT_EQ(asr->transcribe(audio()), TranscribeResult("stub words"));
  EXPECT_EQ(asr->lastTranscribeReport(),
            (DictationTranscribeReport{Route::coldEngine,
                                       "a server is held but this press did not use it"}));
  // Ends the hanging job, without which the get() below would be left waiting. What the first
  // press returns is not part of this test.
  asr->abandonCaptureNow();
  (void)first.get();
}

TEST_F(SondrelASRTest, ACancelledPressStopsBeforeTheEngineJob) {
  stub("ok");
  auto asr = sondrel(KLOVI_STUB_ENGINE);
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing; the empty start log then
  // shows that no engine was spawned.
  stop.request_stop();
  EXPECT_EQ(asr->transcribe(audio(), stop.get_token()),
            TranscribeResult(std::unexpected(DictationASRError::cancelled())));
  EXPECT_EQ(starts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace klovi::voice
