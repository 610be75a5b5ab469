// One-shot transcription: the real klovi-engine with a generated speech
// model and a second engine process holding the model-load lock; the
// scripted engine for time-outs, cancellation and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/engine_child.h"
#include "engine_fixture.h"
#include "klovi/app/engine/engine_client.h"
#include "lock_holder.h"

namespace klovi::app {
namespace {

using Outcome = EngineTranscribeOutcome;
using P = EngineModelPhase;
using ::testing::HasSubstr;

// Phases as a callback on another thread reports them.
class PhaseLog {
 public:
  // The extra function runs after the lock is released, so it may take its time or read the log
  // without a deadlock. The callback holds a pointer to this log, which must therefore outlive the
  // run.
  EngineClient::PhaseCallback callback(std::function<void(P)> also = nullptr) {
    return [this, also](P phase) {
      {
        std::lock_guard lock(mu_);
        phases_.push_back(phase);
      }
      if (also) also(phase);
    };
  }
  // Returns a copy made under the lock, so a test can inspect it while further phases arrive.
  std::vector<P> phases() {
    std::lock_guard lock(mu_);
    return phases_;
  }

 private:
  std::mutex mu_;
  std::vector<P> phases_;
};

// Runs the real engine; each call to real() makes a fresh client with the fixture's seams.
class EngineTranscribeTest : public testing::EngineFixture {
 protected:
  EngineClient real() { return EngineClient(KLOVI_ENGINE_BINARY, seams()); }
};

TEST_F(EngineTranscribeTest, WritesTheTranscriptAndReportsPhasesAsTheyHappen) {
  installModel();
  const std::string audio = spokenRecording("note.m4a");
  const std::string out = path("note.transcript.json");
  PhaseLog log;

  // The call blocks until the engine has exited, so the file and the phases can be checked right
  // after it.
  EXPECT_EQ(real().transcribeAudio(audio, out, 600, {}, log.callback(), {}), Outcome::ok());
  EXPECT_TRUE(std::filesystem::exists(out));
  std::vector<P> phases = log.phases();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), P::preparing);
  EXPECT_EQ(phases.back(), P::ready);
}

TEST_F(EngineTranscribeTest, AnotherEngineHoldingTheLockGivesWaitingForLock) {
  installModel();
  const std::string audio = spokenRecording("note.m4a");
  klovi::engine::testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  PhaseLog log;
  // The waiting phase might be reported more than once, and the flag makes sure the holder is
  // released a single time.
  std::once_flag released;
  // Once the engine says it waits, the other engine lets the lock go.
  auto outcome = real().transcribeAudio(audio, path("note.transcript.json"), 600, {},
                                        log.callback([&](P phase) {
                                          if (phase == P::waitingForLock) {
                                            std::call_once(released, [&] { holder.release(); });
                                          }
                                        }),
                                        {});
  // A held lock is not an error here: the run waits and then succeeds, whereas both session types
  // give up with lock-busy when starting.
  EXPECT_EQ(outcome, Outcome::ok());
  std::vector<P> phases = log.phases();
  ASSERT_FALSE(phases.empty());
  // Waiting comes ahead of every other phase, so the engine asked for the lock before it prepared
  // the model.
  EXPECT_EQ(phases.front(), P::waitingForLock);
  EXPECT_EQ(phases.back(), P::ready);
}

TEST_F(EngineTranscribeTest, AFailedRunGivesTheEnginesLastMeaningfulLine) {
  installModel();
  const std::string missing = path("missing.m4a");
  // The phase callback is optional; null simply means that no phases are reported.
  Outcome outcome = real().transcribeAudio(missing, path("out.json"), 600, {}, nullptr, {});
  ASSERT_EQ(outcome.kind, Outcome::Kind::failed);
  EXPECT_THAT(outcome.reason, HasSubstr("audio file not found: " + missing));
  // The reason is bounded, since it comes from whatever the engine wrote.
  EXPECT_LE(outcome.reason.size(), 300u);
}

// Runs the scripted engine, where run() leaves only the time-out and the stop token open. The
// audio file is never created, as the script alone decides the result.
class EngineTranscribeScriptedTest : public testing::EngineFixture {
 protected:
  EngineClient fake() { return EngineClient(KLOVI_FAKE_ENGINE, seams()); }
  Outcome run(double timeout, std::stop_token stop = {}) {
    return fake().transcribeAudio(path("a.m4a"), path("a.json"), timeout, {}, nullptr, stop);
  }
};

TEST_F(EngineTranscribeScriptedTest, RefusesBadTimeOutsAndAMissingEngineWithoutStarting) {
  // The script's only act is to create this file, so its absence at the end proves that no refused
  // call started a child.
  const std::string started = path("started");
  script("mark:" + started);
  // Infinity is refused along with NaN, zero and negative values, so a run can't be started
  // without a real deadline.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(run(bad), Outcome::failed("invalid transcription timeout")) << bad;
  }
  EXPECT_EQ(EngineClient("", seams()).transcribeAudio("/a", "/b", 5, {}, nullptr, {}),
            Outcome::failed("the Klovi engine isn't available in this build"));
  EXPECT_FALSE(std::filesystem::exists(started));

  Outcome missing =
      EngineClient("/nonexistent/engine", seams()).transcribeAudio("/a", "/b", 5, {}, nullptr, {});
  // Only the beginning is checked, because what follows depends on the system's own error text.
  EXPECT_THAT(missing.reason, HasSubstr("couldn't start the Klovi engine: "));
}

TEST_F(EngineTranscribeScriptedTest, TheExitStatusDecides) {
  // Text on standard error doesn't make a run fail: status 0 is enough.
  script("err:something odd\nexit:0");
  EXPECT_EQ(run(60), Outcome::ok());
  // The last line is progress and not a reason, so the search goes back to the plain line before
  // it.
  script("err:first\nerr:the decoder failed\nerr:klovi-transcribe-progress: 90\nexit:1");
  EXPECT_EQ(run(60), Outcome::failed("the decoder failed"));
  // A flood of standard error keeps only its newest bytes: the reason is
  // still the last line.
  script("flood:4000000\nerr:out of memory\nexit:2");
  // Four million bytes come before the last line. Keeping the oldest bytes instead would lose the
  // reason.
  EXPECT_EQ(run(60), Outcome::failed("out of memory"));
}

TEST_F(EngineTranscribeScriptedTest, AnOverstayingEngineIsKilledAtTheDeadline) {
  script("ignoreterm\nsleep");
  // The child ignores a polite stop, so the call can return only because it is killed. The 0.4 is
  // rounded down to 0s.
  EXPECT_EQ(run(0.4), Outcome::failed("transcription didn't finish within 0s"));
  // The seconds shown are capped at one day, 86400.
  EXPECT_EQ(internal::roundedSeconds(200000), "86400");
  // A half is rounded up, so 4.5 gives 5 and not the even 4.
  EXPECT_EQ(internal::roundedSeconds(4.5), "5");
  EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(EngineTranscribeScriptedTest, CancellationKillsTheEngine) {
  const std::string started = path("started");
  // The marker comes first, so its presence tells the canceller that the child is running.
  script("mark:" + started + "\nignoreterm\nsleep");
  std::stop_source stop;
  // Waits for the marker, so the stop reaches a running engine and not a call that hasn't started
  // one. The thread is joined before the stop source goes away.
  std::jthread canceller([&] {
    while (!std::filesystem::exists(started)) std::this_thread::yield();
    stop.request_stop();
  });
  // The one-day time-out rules out the deadline as the cause, and the text names the cancellation.
  EXPECT_EQ(run(86400, stop.get_token()), Outcome::failed("transcription was cancelled"));
}

}  // namespace
}  // namespace klovi::app
