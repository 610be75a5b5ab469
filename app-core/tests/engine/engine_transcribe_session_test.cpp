// The pre-started transcriber: the real klovi-engine loading its generated
// model before the recording arrives, another engine holding the lock, and
// the scripted engine for hand-over, deadlines and abandoning.
#include "klovi/app/engine/engine_transcribe_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "klovi/testing/file_contents.h"
#include "lock_holder.h"

namespace klovi::app {
namespace {

using Session = EngineTranscribeSession;
using Outcome = Session::FinishOutcome;
using Failure = Session::StartFailure;
using P = EngineModelPhase;

// Polls with no time limit, so a script that never creates the file hangs the test.
void awaitFile(const std::string& path) {
  while (!std::filesystem::exists(path)) std::this_thread::yield();
}

// Starts the scripted engine as a waiting transcriber. The script has to be set before startFake,
// because the child runs it at once.
class EngineTranscribeSessionTest : public testing::EngineFixture {
 protected:
  [[nodiscard]] std::expected<std::shared_ptr<Session>, Failure> startFake(
      double readyTimeout = 60, Session::PhaseObserver onPhase = nullptr) {
    return Session::start(seams(), KLOVI_FAKE_ENGINE, path("out.json"), {}, readyTimeout,
                          std::move(onPhase));
  }
  // A scripted transcriber that is ready at once; `then` follows.
  void readyThen(const std::string& then) {
    // Readiness is the ready phase on standard error. Unlike the job server, this child prints no
    // serving line, so a script without this phase would leave start waiting.
    script("err:klovi-model-phase: preparing\nerr:klovi-model-phase: ready\n" + then);
  }
};

TEST_F(EngineTranscribeSessionTest, ThePreStartedEngineTranscribesTheRecordingHandedToIt) {
  installModel();
  const std::string audio = spokenRecording("note.m4a");
  const std::string out = path("note.transcript.json");
  // Declared before the session, as the phase callback refers to both the mutex and the list.
  // Locals are destroyed in reverse order, so the session goes first.
  std::mutex mu;
  std::vector<P> phases;
  auto session = Session::start(seams(), KLOVI_ENGINE_BINARY, out, {}, 600, [&](P p) {
    std::lock_guard lock(mu);
    phases.push_back(p);
  });
  ASSERT_TRUE(session) << session.error().text;
  EXPECT_TRUE((*session)->isReady());
  // The recording's path is given only now, after the model is ready; the output path was fixed at
  // the start.
  EXPECT_EQ((*session)->finish(audio, 600), Outcome::ok());
  EXPECT_TRUE(std::filesystem::exists(out));
  std::lock_guard lock(mu);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), P::preparing);
  EXPECT_EQ(phases.back(), P::ready);
}

TEST_F(EngineTranscribeSessionTest, ALockHeldAtStartGivesLockBusy) {
  installModel();
  // Holds the lock until the test ends. The answer is checked first, so the engine can't start
  // before the lock is really taken.
  klovi::engine::testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  auto session = Session::start(seams(), KLOVI_ENGINE_BINARY, path("out.json"), {}, 600);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), (Failure{Failure::Kind::lockBusy, {}}));
}

TEST_F(EngineTranscribeSessionTest, AbandoningAReadyRealEngineEndsItThroughItsInput) {
  installModel();
  auto session = Session::start(seams(), KLOVI_ENGINE_BINARY, path("out.json"), {}, 600);
  ASSERT_TRUE(session) << session.error().text;
  (*session)->abandon();
  // Checked without waiting: abandon() returns only once the child has ended. The empty
  // diagnostics below show that this counts as a normal end.
  EXPECT_FALSE((*session)->isAlive());
  EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(EngineTranscribeSessionTest, StartFailuresSayWhy) {
  EXPECT_EQ(Session::start(seams(), "", "/out.json", {}, 60).error(),
            (Failure{Failure::Kind::noEngine, {}}));
  EXPECT_EQ(Session::start(seams(), "/nonexistent/engine", "/out.json", {}, 60).error().kind,
            Failure::Kind::spawnFailed);
  // Status 3 before the ready phase means a busy lock and carries no text.
  script("exit:3");
  EXPECT_EQ(startFake().error(), (Failure{Failure::Kind::lockBusy, {}}));
  // The phase line is not a reason; the plain line after it is.
  script("err:klovi-model-phase: preparing\nerr:the model file is damaged\nexit:1");
  EXPECT_EQ(startFake().error(),
            (Failure{Failure::Kind::diedBeforeReady, "the model file is damaged"}));
  // Not ready at once: its input is closed, and a child that ignores that
  // is killed after 2 s.
  script("err:klovi-model-phase: preparing\nsleep");
  EXPECT_EQ(startFake(0).error(),
            (Failure{Failure::Kind::diedBeforeReady, "the Klovi engine exited with status 9"}));
}

TEST_F(EngineTranscribeSessionTest, TheChildGetsItsOutputPathAndEveryPhaseInOrder) {
  const std::string args = path("args");
  readyThen("argsto:" + args + "\nreadline");
  std::vector<P> phases;
  auto session = startFake(60, [&](P p) { phases.push_back(p); });
  ASSERT_TRUE(session);
  // Both phases must have been delivered by the time start returns.
  EXPECT_EQ(phases, (std::vector<P>{P::preparing, P::ready}));
  // After ready there is no pending phase to replay.
  std::vector<P> late;
  (*session)->observePhases([&](P p) { late.push_back(p); });
  // This differs from the job-server session, which hands a late observer the ready phase.
  EXPECT_TRUE(late.empty());
  (*session)->abandon();
  // One argument to a line. The recording's path is absent, because it travels over standard input
  // later.
  EXPECT_EQ(klovi::testing::readFile(args),
            "transcribe\n--await-input\n" + path("out.json") + "\n");
}

TEST_F(EngineTranscribeSessionTest, FinishHandsThePathOverOnce) {
  const std::string copy = path("stdin");
  // Has the scripted engine copy what it reads to a file, so the exact bytes can be checked.
  system_.set("FAKE_ENGINE_STDIN_COPY", copy);
  readyThen("stdin\nexit:0");
  auto session = startFake();
  ASSERT_TRUE(session);
  // These time-outs are refused before anything is written, so they don't use up the single
  // hand-over: the valid call after the loop still succeeds.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ((*session)->finish("/rec.m4a", bad),
              Outcome::failed("invalid transcription timeout"));
  }
  EXPECT_EQ((*session)->finish("/rec.m4a", 60), Outcome::ok());
  // The path and a line feed, then the end of the input.
  EXPECT_EQ(klovi::testing::readFile(copy), "/rec.m4a\n");
  // A second recording is refused because of the first hand-over, and the text says so, although
  // the child has also exited by now.
  EXPECT_EQ((*session)->finish("/other.m4a", 60),
            Outcome::failed("the Klovi engine was already given this capture"));
}

TEST_F(EngineTranscribeSessionTest, TheChildsExitDecides) {
  readyThen("readline\nerr:klovi-transcribe-progress: 50\nerr:decoding failed\nexit:1");
  auto failing = startFake();
  ASSERT_TRUE(failing);
  // The child had read the path before it failed, so this is a failed transcription, with its last
  // plain line as the reason.
  EXPECT_EQ((*failing)->finish("/rec.m4a", 60), Outcome::failed("decoding failed"));

  readyThen("err:the engine fell over\nexit:4");
  auto dead = startFake();
  ASSERT_TRUE(dead);
  while ((*dead)->isAlive()) std::this_thread::yield();
  // The loop above waits until the session knows of the exit. The path was therefore never given,
  // and the outcome is not handed off, unlike the case before.
  EXPECT_EQ((*dead)->finish("/rec.m4a", 60), Outcome::notHandedOff("the engine fell over"));
}

TEST_F(EngineTranscribeSessionTest, AnOverstayingChildIsKilledAtTheDeadlineOrOnCancellation) {
  readyThen("ignoreterm\nreadline\nsleep");
  auto slow = startFake();
  ASSERT_TRUE(slow);
  // The message rounds to whole seconds, so 0.3 reads as 0s.
  EXPECT_EQ((*slow)->finish("/rec.m4a", 0.3),
            Outcome::failed("transcription didn't finish within 0s"));
  // finish() returns only after the overstaying child is gone, so no wait is needed.
  EXPECT_FALSE((*slow)->isAlive());

  const std::string got = path("got");
  readyThen("ignoreterm\nreadline\nmark:" + got + "\nsleep");
  auto cancelled = startFake();
  ASSERT_TRUE(cancelled);
  std::stop_source stop;
  // Cancels only after the marker shows that the child has read the path. The thread is declared
  // after the stop source and the path it refers to, so it is joined before they are destroyed.
  std::jthread canceller([&] {
    awaitFile(got);
    stop.request_stop();
  });
  // With a deadline of a whole day, only the cancellation can end this call.
  EXPECT_EQ((*cancelled)->finish("/rec.m4a", 86400, stop.get_token()),
            Outcome::failed("transcription was cancelled"));
  EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(EngineTranscribeSessionTest, AbandonKillsOnlyAChildThatDoesNotEndOnItsOwn) {
  const std::string ended = path("ended");
  // No path is sent, so readline returns when abandon() closes the input, and the marker is
  // written after that. A child killed at once would leave no file.
  readyThen("readline\nmark:" + ended);
  auto polite = startFake();
  ASSERT_TRUE(polite);
  (*polite)->abandon();
  EXPECT_TRUE(std::filesystem::exists(ended));  // it ran to its end: no kill
  EXPECT_FALSE((*polite)->isAlive());
  // After abandoning, a recording is turned away as not handed off.
  EXPECT_EQ((*polite)->finish("/rec.m4a", 60).kind, Outcome::Kind::notHandedOff);

  readyThen("ignoreterm\nsleep");
  // This child ignores both the closed input and a polite stop, so abandon() has to kill it, and
  // it still waits for the end.
  auto stubborn = startFake();
  ASSERT_TRUE(stubborn);
  (*stubborn)->abandon();
  EXPECT_FALSE((*stubborn)->isAlive());

  readyThen("ignoreterm\nsleep");
  // abandonNow() may return while the child is still alive, so the test polls where the case above
  // checks at once.
  auto now = startFake();
  ASSERT_TRUE(now);
  (*now)->abandonNow();
  while ((*now)->isAlive()) std::this_thread::yield();
}

}  // namespace
}  // namespace klovi::app
