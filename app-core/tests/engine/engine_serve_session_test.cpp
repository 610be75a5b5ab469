// The warm job-server session: the real klovi-engine serving jobs with a
// generated speech model, another engine holding the model-load lock, and
// the scripted engine for every way a server can misbehave.
#include "klovi/app/engine/engine_serve_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "engine_fixture.h"
#include "klovi/testing/file_contents.h"
#include "lock_holder.h"

namespace klovi::app {
namespace {

using Session = EngineServeSession;
using Outcome = Session::JobOutcome;
using Failure = Session::StartFailure;
using P = EngineModelPhase;
using ::testing::HasSubstr;

// The pid here is only text in the reply. Tests that signal or await the child use the session's
// own pid(), which has to be the real process. There is no line feed at the end, so each script
// adds one.
constexpr std::string_view kServing = R"({"model":"tiny","pid":1,"stage":"serving"})";

// Blocks until the process `pid` has been reaped (kill answers ESRCH).
void awaitReaped(pid_t pid) {
  while (!(::kill(pid, 0) != 0 && errno == ESRCH)) std::this_thread::yield();
}
// Polls without a time limit: if the script never creates the file, the test hangs instead of
// failing.
void awaitFile(const std::string& path) {
  while (!std::filesystem::exists(path)) std::this_thread::yield();
}

// Adds to the engine fixture the steps for starting a session on the scripted engine. A test
// writes its script first, as the child follows it from the moment it starts.
class EngineServeSessionTest : public testing::EngineFixture {
 protected:
  // Only the ready time-out and the two callbacks vary between tests. The fixed 300 and 200 are
  // the idle limit in seconds and the job limit that end up on the child's command line.
  [[nodiscard]] std::expected<std::shared_ptr<Session>, Failure> startFake(
      double readyTimeout = 60, Session::PhaseObserver onPhase = nullptr,
      Session::Spawned onSpawned = nullptr) {
    return Session::start(seams(), KLOVI_FAKE_ENGINE, {}, 300, 200, readyTimeout,
                          std::move(onPhase), std::move(onSpawned));
  }
  // A scripted server that serves at once; `then` follows.
  void serveThen(const std::string& then) { script("out:" + std::string(kServing) + "\n" + then); }
  // The two paths are absolute, so they pass the session's check, but no test here creates the
  // audio file: the script decides the answer.
  Outcome submit(Session& session, double timeout = 60) {
    return session.submit(path("a.m4a"), path("a.json"), timeout);
  }
};

TEST_F(EngineServeSessionTest, AWarmEngineServesTwentyJobsInOrderWithMemoryReports) {
  installModel();
  const std::string audio = spokenRecording("note.m4a");
  std::vector<P> phases;
  // Phases may be reported from another thread, so both the callback and the later reads take this
  // mutex.
  std::mutex mu;
  auto started = Session::start(seams(), KLOVI_ENGINE_BINARY, {}, 300, 200, 600, [&](P p) {
    std::lock_guard lock(mu);
    phases.push_back(p);
  });
  ASSERT_TRUE(started) << started.error().text;
  std::shared_ptr<Session> session = *started;
  // A memory report is there before any job has run, which means it came with the serving line.
  EXPECT_TRUE(session->lastMemory());
  for (int job = 1; job <= 20; ++job) {
    const std::string out = path("note-" + std::to_string(job) + ".json");
    // Each job writes to its own file, so the existence check below can't be met by the output of
    // an earlier job.
    Outcome outcome = session->submit(audio, out, 600);
    ASSERT_EQ(outcome.kind, Outcome::Kind::ok) << job << ": " << outcome.reason;
    EXPECT_TRUE(outcome.memory);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(session->jobsServed(), job);
  }
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), P::ready);
  }
  // The pid is taken before close() so that the process can still be looked up afterwards.
  const pid_t pid = session->pid();
  session->close();
  EXPECT_FALSE(session->isAlive());
  // A child that has ended but wasn't reaped still answers signal 0, so this wait also proves that
  // the session collected its exit status.
  awaitReaped(pid);
  EXPECT_TRUE(diagnostics_.lines().empty());
}

TEST_F(EngineServeSessionTest, ALockHeldAtStartGivesLockBusy) {
  installModel();
  // The holder lives to the end of the test, so the lock is held for the whole of the start. Its
  // "held" answer is awaited first, or the engine could win the lock.
  klovi::engine::testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  auto started = Session::start(seams(), KLOVI_ENGINE_BINARY, {}, 300, 200, 600);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (Failure{Failure::Kind::lockBusy, {}}));
}

TEST_F(EngineServeSessionTest, StartFailuresSayWhy) {
  EXPECT_EQ(Session::start(seams(), "", {}, 300, 200, 60).error(),
            (Failure{Failure::Kind::noEngine, {}}));
  // Only the kind is compared, because the text of a failed spawn depends on the system.
  EXPECT_EQ(Session::start(seams(), "/nonexistent/engine", {}, 300, 200, 60).error().kind,
            Failure::Kind::spawnFailed);
  // Exit status 3 before the serving line is read as a busy lock, and no text goes with it.
  script("exit:3");
  EXPECT_EQ(startFake().error(), (Failure{Failure::Kind::lockBusy, {}}));
  // The reason is taken from the child's standard error: the model-phase line is left out and the
  // plain line becomes the text.
  script("err:klovi-model-phase: preparing\nerr:could not load the model\nexit:1");
  EXPECT_EQ(startFake().error(),
            (Failure{Failure::Kind::diedBeforeReady, "could not load the model"}));
  // Silent past the budget: killed after the grace, its status the signal's.
  script("sleep");
  // The child wrote nothing, so the text falls back on the exit status; 9 is SIGKILL.
  EXPECT_EQ(startFake(0).error(),
            (Failure{Failure::Kind::diedBeforeReady, "the Klovi engine exited with status 9"}));
}

TEST_F(EngineServeSessionTest, TheChildsLimitsAreBoundedOnItsCommandLine) {
  const std::string args = path("args");
  struct Case {
    double idle;
    long jobs;
    std::string expected;
  };
  // Idle seconds are held between 30 and 86400 and jobs between 1 and 10000. An idle time that is
  // infinite or not a number becomes 300, and a fraction is rounded, so 45.5 is sent as 46.
  for (const Case& c : std::vector<Case>{{0, 0, "30\n1\n"},
                                         {100000, 20000, "86400\n10000\n"},
                                         {std::numeric_limits<double>::infinity(), 5, "300\n5\n"},
                                         {std::nan(""), 5, "300\n5\n"},
                                         {45.5, 200, "46\n200\n"}}) {
    // Removes the file of the previous case, so a child that wrote no arguments can't pass on old
    // contents.
    std::filesystem::remove(args);
    serveThen("argsto:" + args + "\nreadline");
    auto session = Session::start(seams(), KLOVI_FAKE_ENGINE, {}, c.idle, c.jobs, 60);
    ASSERT_TRUE(session);
    (*session)->close();
    // The child's arguments are stored one to a line. The expected text is split at its first line
    // feed to put --max-jobs between the halves: "46\n200\n" gives 46 after --idle-exit and 200
    // after --max-jobs.
    EXPECT_EQ(klovi::testing::readFile(args),
              "transcribe\n--serve\n--idle-exit\n" + c.expected.substr(0, c.expected.find('\n')) +
                  "\n--max-jobs\n" + c.expected.substr(c.expected.find('\n') + 1));
  }
}

TEST_F(EngineServeSessionTest, ReadyTimeOutZeroStillTakesAServingLineWithinTheGrace) {
  // After its serving line the child blocks on its input, which keeps it alive until close().
  serveThen("readline");
  auto session = startFake(0);
  ASSERT_TRUE(session);
  (*session)->close();
}

TEST_F(EngineServeSessionTest, PhasesFromBeforeTheSessionExistedArriveInOrder) {
  // All three phases go out ahead of the serving line, so they must have been delivered, in order,
  // by the time start returns.
  script(
      "err:klovi-model-phase: preparing\nerr:klovi-model-phase: downloading\n"
      "err:klovi-model-phase: ready\nout:" +
      std::string(kServing) + "\nreadline");
  std::vector<P> phases;
  std::mutex mu;
  auto session = startFake(60, [&](P p) {
    std::lock_guard lock(mu);
    phases.push_back(p);
  });
  ASSERT_TRUE(session);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(phases, (std::vector<P>{P::preparing, P::downloading, P::ready}));
  }
  // An observer added late gets the latest phase only, not the whole history. It is called before
  // observePhases returns, hence no lock and no wait.
  std::vector<P> late;
  (*session)->observePhases([&](P p) { late.push_back(p); });
  EXPECT_EQ(late, std::vector<P>{P::ready});
  (*session)->close();
}

TEST_F(EngineServeSessionTest, RefusedRequestsNeverReachTheChild) {
  serveThen("readline\nsleep");
  auto session = startFake();
  ASSERT_TRUE(session);
  // Every refusal of a path gives this same outcome, whatever was wrong with the path.
  const Outcome refused = Outcome::notHandedOff("a path could not be sent to the Klovi engine");
  EXPECT_EQ((*session)->submit("relative.m4a", "/out.json", 5), refused);
  // Requests travel as lines, so a line feed inside a path would break one in two. U+0085, a
  // control character outside ASCII, is refused as well.
  EXPECT_EQ((*session)->submit("/a\nb.m4a", "/out.json", 5), refused);
  EXPECT_EQ((*session)->submit("/a\u0085b.m4a", "/out.json", 5), refused);
  // This pair is 4097 and 4095 bytes long and is refused; the pair below, at 4096 and 4094 bytes,
  // still passes. The bound lies between the two.
  EXPECT_EQ((*session)->submit("/" + std::string(4096, 'a'), "/" + std::string(4094, 'b'), 5),
            refused);
  EXPECT_TRUE(Session::isWireSafe("/" + std::string(4095, 'a'), "/" + std::string(4093, 'b')));
  // A bad time-out is a failure of the job, unlike a bad path, which counts as not handed off. NaN
  // is in the list because every ordering comparison with it is false, so a plain "<= 0" test
  // would let it through.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(submit(**session, bad), Outcome::failed("invalid transcription timeout"));
  }
  EXPECT_EQ((*session)->jobsServed(), 0);
  (*session)->close();
}

TEST_F(EngineServeSessionTest, ResultLinesDecideTheOutcome) {
  // Each readline takes one request and the line after it is the reply, so the script and the
  // submits below run in step. The job numbers must count up from 1, or the session would end as
  // out of sequence.
  serveThen(
      "readline\nout:{\"footprint_kb\":8,\"job\":1,\"ms\":850,\"ok\":true,\"rss_kb\":7,"
      "\"stage\":\"result\"}\n"
      "readline\nout:{\"job\":2,\"ok\":false,\"stage\":\"result\"}\n"
      "readline\nout:{\"job\":3,\"message\":\"bad audio\",\"ok\":false,\"stage\":\"result\"}\n"
      "readline\nout:{\"error_class\":\"lock-busy\",\"job\":4,\"ok\":false,\"stage\":\"result\"}\n"
      "readline");
  auto session = startFake();
  ASSERT_TRUE(session);
  EXPECT_EQ(submit(**session), Outcome::ok(850, EngineMemoryReport{7, 8}));
  EXPECT_EQ((*session)->lastMemory(), (EngineMemoryReport{7, 8}));
  // A failed result without a message gets a standard reason.
  EXPECT_EQ(submit(**session), Outcome::failed("the Klovi engine reported a failed decode"));
  // The report of job 1 isn't carried over: a result without memory figures clears it.
  EXPECT_EQ((*session)->lastMemory(), std::nullopt);
  EXPECT_EQ(submit(**session), Outcome::failed("bad audio"));
  // The error class outranks the general failure, so the caller can tell a busy lock from bad
  // audio.
  EXPECT_EQ(submit(**session), Outcome::lockBusy());
  // Failed and lock-busy answers count as served too, which gives 4 and not 1.
  EXPECT_EQ((*session)->jobsServed(), 4);
  (*session)->close();
}

TEST_F(EngineServeSessionTest, ASecondSubmitIsBusyAndAKilledEngineGivesNotHandedOff) {
  const std::string got = path("got");
  serveThen("readline\nmark:" + got + "\nsleep");
  auto session = startFake();
  ASSERT_TRUE(session);
  auto first = std::async(std::launch::async, [&] { return submit(**session); });
  // The marker shows that the child has read the first request, so that job is surely in flight
  // when the second submit comes.
  awaitFile(got);
  EXPECT_EQ(submit(**session), Outcome::busy());
  ::kill((*session)->pid(), SIGKILL);
  // The child had already read the request, yet its death before any answer still counts as not
  // handed off.
  EXPECT_EQ(first.get(), Outcome::notHandedOff("the Klovi engine exited with status 9"));
  EXPECT_EQ(submit(**session), Outcome::notHandedOff("the Klovi engine had already left"));
}

TEST_F(EngineServeSessionTest, APassedDeadlineFailsTheJobAndKillsTheChild) {
  // The child is told to ignore a polite stop and then never answers, so it can only be ended by
  // force.
  serveThen("ignoreterm\nreadline\nsleep");
  auto session = startFake();
  ASSERT_TRUE(session);
  // The time in the message is rounded to whole seconds, which turns 0.3 into 0s.
  EXPECT_EQ(submit(**session, 0.3), Outcome::failed("transcription didn't finish within 0s"));
  awaitReaped((*session)->pid());
  EXPECT_EQ(submit(**session), Outcome::notHandedOff("the Klovi engine had already left"));
}

TEST_F(EngineServeSessionTest, AnswersOutOfStepEndTheSession) {
  // The first request is job 1, but the reply names job 2. The session can't tell what such an
  // answer belongs to, so it fails the job and ends the child.
  serveThen("readline\nout:{\"job\":2,\"ms\":1,\"ok\":true,\"stage\":\"result\"}\nsleep");
  auto session = startFake();
  ASSERT_TRUE(session);
  EXPECT_EQ(submit(**session), Outcome::failed("the Klovi engine answered out of sequence"));
  awaitReaped((*session)->pid());

  // An answer when no job is in flight.
  serveThen("out:{\"job\":1,\"ms\":1,\"ok\":true,\"stage\":\"result\"}\nsleep");
  // The serving line comes first, so the start itself succeeds. The unasked result ends the
  // session some time later, which is why the test waits for the child.
  auto unasked = startFake();
  ASSERT_TRUE(unasked);
  awaitReaped((*unasked)->pid());
  EXPECT_FALSE((*unasked)->isAlive());
}

TEST_F(EngineServeSessionTest, AnIdleExitReachesEveryObserverOnce) {
  serveThen("out:{\"jobs\":0,\"reason\":\"idle\",\"stage\":\"exit\"}\nexit:0");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Session::ExitInfo> seen;
  auto observer = [&](const Session::ExitInfo& info) {
    std::lock_guard lock(mu);
    seen.push_back(info);
    cv.notify_all();
  };
  // The observers are added in the spawned callback, which gets the session before start returns,
  // so an early exit can't slip past them. The same function is added twice and must be called
  // twice.
  auto session = startFake(60, nullptr, [&](const std::shared_ptr<Session>& s) {
    s->onExit(observer);
    s->onExit(observer);
  });
  ASSERT_TRUE(session);
  {
    std::unique_lock lock(mu);
    // The exit may be reported before or after start returns. The predicate covers both, as a
    // notification sent before the wait isn't lost when the count is checked.
    cv.wait(lock, [&] { return seen.size() >= 2; });
  }
  EXPECT_EQ(submit(**session), Outcome::notHandedOff("the Klovi engine had already left"));
  (*session)->onExit(observer);  // after the exit: called at once
  // The lock is taken only after the late onExit. That call runs the observer on this thread, and
  // the observer locks the same mutex, so holding it earlier would deadlock.
  std::lock_guard lock(mu);
  const Session::ExitInfo idle{"idle", 0};
  EXPECT_EQ(seen, (std::vector<Session::ExitInfo>{idle, idle, idle}));
  EXPECT_FALSE(idle.isCrash());
}

TEST_F(EngineServeSessionTest, AnExitLineWhileAJobIsInFlightSaysWhy) {
  // The child announces its exit instead of answering, so the reason it gives ends up in the
  // outcome's text.
  serveThen("readline\nout:{\"jobs\":1,\"reason\":\"max-jobs\",\"stage\":\"exit\"}\nexit:0");
  auto session = startFake();
  ASSERT_TRUE(session);
  EXPECT_EQ(submit(**session),
            Outcome::notHandedOff("the Klovi engine left (max-jobs) before answering"));

  // The reason lock-busy is special: it gives the lock-busy outcome and not the general text.
  serveThen("readline\nout:{\"jobs\":0,\"reason\":\"lock-busy\",\"stage\":\"exit\"}\nexit:0");
  auto busy = startFake();
  ASSERT_TRUE(busy);
  EXPECT_EQ(submit(**busy), Outcome::lockBusy());
}

TEST_F(EngineServeSessionTest, AGrandchildHoldingTheOutputNeverHangsTheSession) {
  const std::string pidFile = path("grandchild.pid");
  // Tells the scripted engine where to write the grandchild's pid, so the test can end that
  // process itself.
  system_.set("FAKE_ENGINE_GRANDCHILD_PID", pidFile);
  serveThen("grandchild\nreadline\nerr:gave up\nexit:1");
  auto session = startFake();
  ASSERT_TRUE(session);
  // The engine's exit settles the job even though the grandchild still holds the output open.
  // Waiting for the end of the output without a limit would hang here.
  EXPECT_EQ(submit(**session), Outcome::notHandedOff("gave up"));
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  // Guards the kill below: a pid of 0 would send SIGKILL to the test's own process group.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  // The warning is looked for among the lines and need not be the only one.
  EXPECT_THAT(diagnostics_.lines(),
              ::testing::Contains(
                  "[warm-engine] stdout did not reach EOF within 5s of the engine exiting — its "
                  "last line may be missing\n"));
}

TEST_F(EngineServeSessionTest, AFloodingEngineIsStoppedAtTheDeadline) {
  // The flood never contains a result, so only the deadline can end the job. Here 0.5 rounds up to
  // 1s.
  serveThen("readline\nflood:0");
  auto session = startFake();
  ASSERT_TRUE(session);
  EXPECT_EQ(submit(**session, 0.5), Outcome::failed("transcription didn't finish within 1s"));
}

TEST_F(EngineServeSessionTest, ASessionDroppedWithoutCloseIsRetiredByItsDestructor) {
  serveThen("readline");
  // The counter is shared by all sessions of the process, so the test compares with its value
  // beforehand and not with zero.
  const int before = Session::deinitRetirements();
  pid_t pid = 0;
  {
    auto session = startFake();
    ASSERT_TRUE(session);
    // Kept outside the block, since the session that knows the pid is gone when the block ends.
    pid = (*session)->pid();
  }
  EXPECT_EQ(Session::deinitRetirements(), before + 1);
  EXPECT_EQ(diagnostics_.lines(),
            std::vector<std::string>{"[warm-engine] EngineServeSession deinit had to retire a "
                                     "live child — an owner forgot close()\n"});
  awaitReaped(pid);

  // Starts again on the script set above. Closing twice and then closeNow() must do no harm.
  auto closed = startFake();
  ASSERT_TRUE(closed);
  (*closed)->close();
  (*closed)->close();
  (*closed)->closeNow();
  // Drops the test's reference to a session that is already closed: the destructor finds no live
  // child, so neither the counter nor the diagnostics grow.
  closed->reset();
  EXPECT_EQ(Session::deinitRetirements(), before + 1);
  EXPECT_EQ(diagnostics_.lines().size(), 1u);
}

}  // namespace
}  // namespace klovi::app
