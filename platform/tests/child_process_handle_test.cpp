// The spawner and exit watcher against real children: this test binary
// again in the roles of support/spawn_roles.h, and /bin/true.
#include "klovi/platform/child_process_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/spawn_roles.h"

namespace klovi::platform {
namespace {

using Stdio = ChildProcessHandle::Stdio;
using Outcome = ChildProcessHandle::SignalOutcome;
using Reason = ChildProcessHandle::TerminationReason;
using Env = std::map<std::string, std::string>;
using testsupport::roleArguments;
using testsupport::selfExecutable;

// Runs real children through their whole life: spawning with chosen descriptors and environment,
// exit, signals, release and reaping, plus the latch that reports an exit. The helpers look at the
// process from outside the handle, through /proc and waitid, so leaks and zombies are seen
// independently of what the handle says. An exit is first recorded and fires the latch, then
// callbacks run, and the zombie stays until the handle is released or dropped. Tests therefore
// wait for the event they need, by latch, callback or polling, before they check state.
std::set<std::string> openDescriptors() {
  std::set<std::string> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    // The listing itself opens a descriptor, which is left out so that two snapshots can be
    // compared; the dot check drops "." and "..".
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir)) {
      fds.insert(entry->d_name);
    }
  }
  ::closedir(dir);
  return fds;
}

// True when this process has no child at all, running or zombie.
bool noChildren() {
  siginfo_t info{};
  // With WNOHANG the call succeeds while children exist but none has ended, so only ECHILD means
  // there are none. WNOWAIT leaves a zombie in place, so looking does not reap it.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// True when `pid` is no longer a child of this process (it has been reaped).
bool isReaped(pid_t pid) {
  siginfo_t info{};
  // A running child or a zombie makes the call succeed; ECHILD comes only when the pid is not a
  // child of this process.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
         errno == ECHILD;
}

// The single-letter state of process `pid` ('Z' for a zombie), or '\0'
// when it is gone.
char processState(pid_t pid) {
  std::string stat;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '\0';
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // The process can vanish between the open and the read, which counts as gone too.
  if (got <= 0) return '\0';
  stat.assign(buffer, static_cast<std::size_t>(got));
  // The program name stands in parentheses and may itself hold spaces or ")", so the search runs
  // from the end. In "12 (a) b) Z 1" the last ")" is at index 8 and the state at index 10.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// One line from `fd`, without its line feed.
std::string readLine(int fd) {
  // Reading one byte at a time takes nothing beyond the line feed and returns while the writer
  // still holds the pipe open. End of file or an error ends the line with what has arrived.
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Spawns `role`, collects its standard output to the end, waits for its exit.
struct RunResult {
  std::string out;
  std::shared_ptr<ChildProcessHandle> handle;
};
// An env of nullopt passes on this process's environment, while an empty map gives the child none.
// The output is drained before the exit is awaited, so a child that writes more than the pipe
// holds cannot block forever.
RunResult runRole(const std::string& role, const std::optional<Env>& env,
                  const std::vector<std::string>& args = {}) {
  auto pipe = Pipe::create();
  EXPECT_TRUE(pipe.has_value());
  auto handle =
      ChildProcessHandle::spawn(selfExecutable(), roleArguments(role, args), env,
                                Stdio::nullDevice(), Stdio::pipe(*pipe), Stdio::inherit());
  EXPECT_TRUE(handle.has_value()) << (handle ? "" : handle.error().toString());
  if (!handle) return {};
  // A write end left open here would keep the pipe from ever reaching end of file, and the drain
  // below would not finish.
  EXPECT_FALSE(pipe->write.isOpen()) << "the spawn keeps no copy of the child's end";
  auto buffer = std::make_shared<CappedBuffer>(1 << 20, false);
  auto drain = BoundedPipeDrain::start(std::move(pipe->read), buffer);
  drain->finished().wait();
  (*handle)->exitLatch().wait();
  return {buffer->data(), *handle};
}

// Keeps the order of the text and cuts the prefix off: with "fd ", the line "fd 0" gives "0".
std::vector<std::string> linesWithPrefix(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

TEST(ChildSpawn, ChildSeesOnlyStandardDescriptorsAndExactlyTheGivenEnvironment) {
  // Descriptors this process holds without close-on-exec must not leak.
  const int heldOpen = ::open("/dev/null", O_RDONLY);
  int rawPipe[2];
  // These ends also lack close-on-exec, so the child would show extra numbers beside 0, 1 and 2 if
  // the spawner merely relied on that flag.
  ASSERT_EQ(::pipe(rawPipe), 0);

  struct Case {
    std::optional<Env> given;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Env{{"A", "1"}, {"KLOVI_X", "two words"}, {"EMPTY", ""}},
       {"A=1", "EMPTY=", "KLOVI_X=two words"}},
      {Env{}, {}},
  };
  for (const auto& c : cases) {
    const auto result = runRole("report", c.given);
    EXPECT_EQ(linesWithPrefix(result.out, "fd "), (std::vector<std::string>{"0", "1", "2"}));
    auto env = linesWithPrefix(result.out, "env ");
    // The order of the variables is not part of the promise, so both sides are compared sorted.
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, c.expected);
    EXPECT_EQ(result.handle->terminationReason(), Reason::exit);
    EXPECT_EQ(result.handle->exitStatus(), 0);
  }

  // No map: the child gets this process's environment as it stands.
  std::vector<std::string> own;
  for (char** entry = environ; *entry != nullptr; ++entry) own.push_back(*entry);
  std::sort(own.begin(), own.end());
  auto inherited = linesWithPrefix(runRole("report", std::nullopt).out, "env ");
  std::sort(inherited.begin(), inherited.end());
  EXPECT_EQ(inherited, own);

  ::close(heldOpen);
  ::close(rawPipe[0]);
  ::close(rawPipe[1]);
}

// A standard slot left closed would be taken by the next file the child opens, since open returns
// the lowest free number. The null device must fill it, and descriptors 0, 1 and 2 must all be
// present.
TEST(ChildSpawn, InheritingAClosedDescriptorGivesTheNullDevice) {
  const auto result = runRole("report-without-input", Env{});
  EXPECT_EQ(result.handle->exitStatus(), 0);
  const auto links = linesWithPrefix(result.out, "link 0 ");
  EXPECT_EQ(links, (std::vector<std::string>{"/dev/null"}));
  EXPECT_EQ(linesWithPrefix(result.out, "fd "), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ChildSpawn, RefusesNulsAndMalformedKeysWithEinvalAndStartsNothing) {
  using namespace std::string_literals;
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    Env env;
  };
  // The s suffix keeps the NUL inside the string: "a\0b"s has three characters. As a C string it
  // would be cut to "a" without notice, and a key "A=B" would read back as the variable A with a
  // value starting "B=".
  const Case cases[] = {
      {"NUL in an argument", {"a\0b"s}, {}},    {"NUL in a key", {}, {{"A\0B"s, "v"}}},
      {"NUL in a value", {}, {{"A", "v\0w"s}}}, {"empty key", {}, {{"", "v"}}},
      {"key holding =", {}, {{"A=B", "v"}}},
  };
  const auto before = openDescriptors();
  for (const auto& c : cases) {
    auto pipe = Pipe::create();
    ASSERT_TRUE(pipe.has_value());
    const auto spawned =
        ChildProcessHandle::spawn("/bin/true", c.arguments, c.env, Stdio::pipe(*pipe),
                                  Stdio::pipe(*pipe), Stdio::nullDevice());
    ASSERT_FALSE(spawned.has_value()) << c.what;
    EXPECT_EQ(spawned.error().code(), EINVAL) << c.what;
    EXPECT_EQ(spawned.error().kind(), ErrorKind::invalidArgument) << c.what;
    // A refused spawn must not consume the caller's pipe, unlike a successful one, which closes
    // the child's end here.
    EXPECT_TRUE(pipe->read.isOpen() && pipe->write.isOpen()) << c.what << ": pipe left as it was";
  }
  // Holds only if earlier tests in the same process have reaped their children as well.
  EXPECT_TRUE(noChildren());
  EXPECT_EQ(openDescriptors().size(), before.size() + 0);
}

TEST(ChildSpawn, UnstartableProgramsReportTheirPath) {
  klovi::testing::TempDir dir;
  const std::string plain = dir / "not-executable";
  klovi::testing::writeFile(plain, "#!/bin/sh\n");
  // The second file exists but has no execute permission, so it gives EACCES rather than ENOENT.
  // Both failures must come back from spawn itself, not later as an exit status of some child.
  const struct {
    std::string path;
    ErrorKind kind;
    int code;
  } cases[] = {
      {dir / "missing", ErrorKind::notFound, ENOENT},
      {plain, ErrorKind::permission, EACCES},
  };
  for (const auto& c : cases) {
    const auto spawned = ChildProcessHandle::spawn(c.path, {}, Env{}, Stdio::nullDevice(),
                                                   Stdio::nullDevice(), Stdio::nullDevice());
    ASSERT_FALSE(spawned.has_value()) << c.path;
    EXPECT_EQ(spawned.error().kind(), c.kind) << c.path;
    EXPECT_EQ(spawned.error().code(), c.code) << c.path;
    EXPECT_EQ(spawned.error().path(), c.path);
  }
  EXPECT_TRUE(noChildren());
}

TEST(ChildExit, ExitedChildStaysAZombieUntilReleasedAndTakesNoSignal) {
  auto spawned = ChildProcessHandle::spawn("/bin/sh", {"-c", "exit 3"}, Env{}, Stdio::nullDevice(),
                                           Stdio::nullDevice(), Stdio::nullDevice());
  ASSERT_TRUE(spawned.has_value());
  auto handle = *spawned;
  handle->exitLatch().wait();
  EXPECT_TRUE(handle->hasExited());
  EXPECT_EQ(handle->terminationReason(), Reason::exit);
  EXPECT_EQ(handle->exitStatus(), 3);
  // While the zombie is unreaped the kernel cannot give its pid to another process, so the stored
  // pid still names this child.
  EXPECT_EQ(processState(handle->pid()), 'Z') << "the pid stays reserved";

  EXPECT_EQ(handle->signal(SIGTERM), Outcome{Outcome::Kind::alreadyExited});
  EXPECT_EQ(handle->signalsSent(), 0);

  std::atomic<int> reaped = 0;
  // The first argument asks for a kill of a child that still runs. This one has ended, so release
  // only reaps it, and the callback has run by the time the call returns.
  handle->release(true, [&] { ++reaped; });
  EXPECT_EQ(reaped, 1) << "an exited child is reaped within release";
  EXPECT_EQ(handle->signalsSent(), 0) << "no kill for a child that has exited";
  EXPECT_EQ(processState(handle->pid()), '\0');
  // Once the child is reaped the pid may belong to a stranger, so the handle answers without
  // sending anything.
  EXPECT_EQ(handle->signal(SIGTERM), Outcome{Outcome::Kind::released});

  // A second release neither kills nor reaps again; its callback runs at once.
  handle->release(true, [&] { ++reaped; });
  EXPECT_EQ(reaped, 2);
  EXPECT_EQ(handle->signalsSent(), 0);
  EXPECT_TRUE(isReaped(handle->pid()));
}

TEST(ChildExit, CheckExitLooksWithoutWaitingAndRecordsTheExitOnce) {
  Pipe in = *Pipe::create();
  auto spawned =
      ChildProcessHandle::spawn("/bin/sh", {"-c", "read line; exit 3"}, Env{}, Stdio::pipe(in),
                                Stdio::nullDevice(), Stdio::nullDevice());
  ASSERT_TRUE(spawned.has_value());
  auto handle = *spawned;
  std::atomic<int> exits = 0;
  // Callbacks run after the latch has fired, so seeing the exit does not prove that the callback
  // ran; this second latch does.
  ExitLatch exitRan;
  handle->whenExited([&] {
    ++exits;
    exitRan.signal();
  });
  // The shell sits in "read line" as long as in.write is open, so the child cannot have exited yet
  // and the three checks do not race with it.
  EXPECT_FALSE(handle->checkExit()) << "the child waits for its input";
  EXPECT_FALSE(handle->exitLatch().fired());
  EXPECT_NE(processState(handle->pid()), 'Z');

  // End of file ends the shell's read, and it goes on to "exit 3".
  in.write.close();
  // Whoever notices the exit first, the watcher or this look, records it.
  while (!handle->checkExit()) std::this_thread::yield();
  EXPECT_TRUE(handle->exitLatch().fired());
  EXPECT_EQ(handle->terminationReason(), Reason::exit);
  EXPECT_EQ(handle->exitStatus(), 3);
  EXPECT_EQ(processState(handle->pid()), 'Z') << "a look never reaps";
  EXPECT_TRUE(handle->checkExit());
  EXPECT_EQ(handle->signalsSent(), 0);

  handle->release(false);
  EXPECT_TRUE(handle->checkExit()) << "the recorded exit outlives the release";
  exitRan.wait();
  // The watcher and checkExit may both notice the same exit, yet the callback must run once.
  EXPECT_EQ(exits, 1);
}

TEST(ChildExit, SignalReachesARunningChildAndTheExitIsRecordedOnce) {
  auto spawned =
      ChildProcessHandle::spawn(selfExecutable(), roleArguments("hang"), Env{}, Stdio::nullDevice(),
                                Stdio::nullDevice(), Stdio::nullDevice());
  ASSERT_TRUE(spawned.has_value());
  auto handle = *spawned;
  std::atomic<int> exits = 0;
  ExitLatch firstRan;
  handle->whenExited([&] {
    ++exits;
    firstRan.signal();
  });
  EXPECT_FALSE(handle->hasExited());

  const auto outcome = handle->signal(SIGTERM);
  EXPECT_EQ(outcome.kind, Outcome::Kind::sent);
  handle->exitLatch().wait();
  EXPECT_EQ(handle->terminationReason(), Reason::uncaughtSignal);
  // For a child ended by a signal the exit status is the signal's number, not an exit code.
  EXPECT_EQ(handle->exitStatus(), SIGTERM);
  EXPECT_EQ(handle->signalsSent(), 1);
  // The latch fires first; callbacks registered before the exit run next.
  firstRan.wait();
  // A callback registered after the exit runs within the call, so the count can be checked on the
  // next line without a wait.
  handle->whenExited([&] { ++exits; });
  EXPECT_EQ(exits, 2) << "one run per registration, before and after the exit";

  std::mutex mu;
  std::condition_variable cv;
  bool reaped = false;
  // The callback may run inside release or on another thread, so mu must not be held during this
  // call. Notifying under the lock keeps the waiter from returning and destroying cv while
  // notify_all is still using it.
  handle->release(false, [&] {
    std::lock_guard lock(mu);
    reaped = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reaped; });
  EXPECT_TRUE(isReaped(handle->pid()));
}

TEST(ChildExit, DroppingTheLastReferenceKillsAndReapsTheChild) {
  // The latch is created here and passed to spawn, so it outlives the handle and can still report
  // the exit once the last reference is gone.
  auto latch = std::make_shared<ExitLatch>();
  ChildProcessHandle::Slot slot;
  pid_t pid = -1;
  {
    auto spawned = ChildProcessHandle::spawn(selfExecutable(), roleArguments("hang"), Env{},
                                             Stdio::nullDevice(), Stdio::nullDevice(),
                                             Stdio::nullDevice(), latch);
    ASSERT_TRUE(spawned.has_value());
    pid = (*spawned)->pid();
    // The local result ends with this block, which leaves the slot as the only owner.
    slot.set(*spawned);
  }
  // "hang" never ends on its own: while the slot holds a reference, it runs.
  EXPECT_FALSE(latch->fired());
  ASSERT_EQ(slot.get()->pid(), pid);
  EXPECT_NE(processState(pid), 'Z');
  slot.clear();
  EXPECT_EQ(slot.get(), nullptr);
  latch->wait();
  // The watcher reaps right after recording the exit; wait for that event.
  while (!isReaped(pid)) std::this_thread::yield();
}

TEST(ChildExit, AKillThroughTheHandleEndsWhatTheChildStarted) {
  // Orphans of this process's descendants are handed to it, so that their
  // end is an event it can wait for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  enum class Way { signal, release };
  for (Way way : {Way::signal, Way::release}) {
    auto pipe = Pipe::create();
    ASSERT_TRUE(pipe.has_value());
    // The background sleep has its streams redirected, so it does not hold the pipe. The shell
    // prints that sleep's pid and then becomes a second sleep through exec, so the handle's pid
    // and the printed pid are two running processes.
    auto spawned = ChildProcessHandle::spawn(
        "/bin/sh", {"-c", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 1000"},
        Env{}, Stdio::nullDevice(), Stdio::pipe(*pipe), Stdio::nullDevice());
    ASSERT_TRUE(spawned.has_value());
    auto handle = *spawned;
    const pid_t sleeper = std::stoi(readLine(pipe->read.fd()));
    EXPECT_EQ(::getpgid(handle->pid()), handle->pid()) << "the child leads a group of its own";
    // The answer is kept because the clean-up at the end of the round depends on it, and the
    // sleeper's group cannot be asked for once it is gone.
    const bool joined = ::getpgid(sleeper) == handle->pid();
    EXPECT_TRUE(joined) << "what the child starts is in its group";

    // One round kills through signal and then releases a child that has ended; the other leaves
    // the kill to release(true).
    if (way == Way::signal) {
      EXPECT_EQ(handle->signal(SIGKILL), Outcome{Outcome::Kind::sent});
      handle->exitLatch().wait();
      EXPECT_EQ(handle->exitStatus(), SIGKILL);
      // One kill counts as one signal, although it reaches the whole group.
      EXPECT_EQ(handle->signalsSent(), 1);
    }
    ExitLatch reaped;
    handle->release(true, [&] { reaped.signal(); });
    reaped.wait();
    // The child leads its group, so its pid is also the group's id and still names the group after
    // the child itself has been reaped.
    EXPECT_TRUE(klovi::testing::reapProcessGroup(handle->pid()))
        << (way == Way::signal ? "signal" : "release");
    if (!joined) {
      // Outside the group nothing ends it: this test does.
      ::kill(sleeper, SIGKILL);
      // As the subreaper, this process inherits the orphaned sleeper and has to reap it, or later
      // checks for leftover children would fail.
      siginfo_t info{};
      (void)::waitid(P_PID, static_cast<id_t>(sleeper), &info, WEXITED);
    }
  }
}

TEST(ChildExit, TenThousandSpawnsLeaveNoDescriptorOrZombie) {
  constexpr int kSpawns = 10000;
  // The number of spawns must divide evenly by the threads, here 4 times 2500; a remainder would
  // never be spawned and the final wait for kSpawns would not end.
  constexpr int kThreads = 4;
  const auto before = openDescriptors();
  std::mutex mu;
  std::condition_variable cv;
  int reaped = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> spawners;
  for (int t = 0; t < kThreads; ++t) {
    spawners.emplace_back([&] {
      for (int i = 0; i < kSpawns / kThreads; ++i) {
        auto pipe = Pipe::create();
        auto spawned = ChildProcessHandle::spawn("/bin/true", {}, Env{}, Stdio::nullDevice(),
                                                 Stdio::pipe(*pipe), Stdio::inherit());
        if (!spawned) {
          ++failures;
          continue;
        }
        (*spawned)->release(false, [&] {
          // The callbacks may run at the same time as each other and as the spawners, so the count
          // changes only under mu, and the last notification is finished before the waiter can
          // leave.
          std::lock_guard lock(mu);
          ++reaped;
          cv.notify_all();
        });
      }
    });
  }
  for (auto& spawner : spawners) spawner.join();
  // Must come before the wait: a failed spawn never adds to reaped, so the count would stay short
  // and the wait would hang.
  ASSERT_EQ(failures, 0);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reaped == kSpawns; });
  }
  // The whole sets are compared, not just their sizes, so a leaked descriptor shows up by its
  // number.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(noChildren());
}

TEST(ExitLatch, TimedWaitsAnswerTheStateAndEndByEvent) {
  ManualClock clock;
  ExitLatch latch;
  // Zero, negative and NaN time-outs do not wait at all; they answer the latch's present state,
  // which is still unfired.
  for (double timeout : {0.0, -1.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(latch.waitUncancellable(clock, timeout)) << timeout;
  }
  // A huge time-out is capped at one day.
  std::atomic<bool> answer = true;
  std::thread waiter([&] { answer = latch.waitUncancellable(clock, 1e12); });
  // The clock may move only once the waiter has registered. If it moved earlier, the waiter would
  // count its day from the later time and never wake.
  clock.awaitWaiters(1);
  clock.advance(std::chrono::hours(24));
  waiter.join();
  EXPECT_FALSE(answer);

  // A firing wakes a waiter at once, without any time passing.
  std::thread second([&] { answer = latch.waitUncancellable(clock, 5); });
  // Waiting for registration makes sure that the signal wakes a thread that is already blocked,
  // not one that finds the latch fired on arrival.
  clock.awaitWaiters(1);
  latch.signal();
  second.join();
  EXPECT_TRUE(answer);
  // A second signal changes nothing, and a fired latch stays fired, so even a time-out of 0
  // answers true.
  latch.signal();
  EXPECT_TRUE(latch.waitUncancellable(clock, 0));
  EXPECT_EQ(timeoutBudget(1e9), std::chrono::seconds(86400));
  EXPECT_EQ(timeoutBudget(0.25), std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace klovi::platform
