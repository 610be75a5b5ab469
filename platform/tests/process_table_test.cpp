// The process table against real processes: this test binary again in the
// roles of support/spawn_roles.h.
#include "klovi/platform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/process_exit_watch.h"
#include "klovi/testing/temp_dir.h"
#include "support/spawn_roles.h"

namespace klovi::platform {
namespace {

using Stdio = ChildProcessHandle::Stdio;
using testsupport::roleArguments;
using testsupport::selfExecutable;

std::shared_ptr<ChildProcessHandle> spawnHang() {
  auto spawned = ChildProcessHandle::spawn(
      selfExecutable(), roleArguments("hang"), std::map<std::string, std::string>{},
      Stdio::nullDevice(), Stdio::nullDevice(), Stdio::nullDevice());
  EXPECT_TRUE(spawned.has_value());
  return spawned ? *spawned : nullptr;
}

std::optional<ProcessInfo> listed(ProcessTable& table, pid_t pid) {
  for (const auto& process : table.ownProcesses()) {
    if (process.pid == pid) return process;
  }
  return std::nullopt;
}

TEST(ProcessTable, ListsOwnLiveProcessesWithProgramAndStableStartTime) {
  auto& table = ProcessTable::system();
  auto child = spawnHang();
  ASSERT_TRUE(child);
  const auto startedAt = table.startedAt(child->pid());
  ASSERT_TRUE(startedAt.has_value());
  EXPECT_EQ(table.startedAt(child->pid()), startedAt) << "the same process, the same value";
  EXPECT_GT(*startedAt, 1.6e9);
  const auto entry = listed(table, child->pid());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->executable, selfExecutable());
  EXPECT_FALSE(entry->executableDeleted);
  EXPECT_EQ(entry->startedAt, *startedAt);
  EXPECT_TRUE(listed(table, ::getpid()).has_value());

  // A zombie is not live: no start time, not listed.
  ASSERT_EQ(child->signal(SIGKILL).kind, ChildProcessHandle::SignalOutcome::Kind::sent);
  child->exitLatch().wait();
  EXPECT_FALSE(table.startedAt(child->pid()).has_value());
  EXPECT_FALSE(listed(table, child->pid()).has_value());
  for (pid_t pid : {0, -1}) EXPECT_FALSE(table.startedAt(pid).has_value()) << pid;
}

TEST(ProcessTable, TheProgramOfAProcessIsKnownWhileItRunsTheSameFile) {
  auto child = spawnHang();
  ASSERT_TRUE(child);
  EXPECT_EQ(processExecutable(child->pid()), selfExecutable());
  EXPECT_EQ(processExecutable(::getpid()), selfExecutable());
  ASSERT_EQ(child->signal(SIGKILL).kind, ChildProcessHandle::SignalOutcome::Kind::sent);
  child->exitLatch().wait();
  EXPECT_EQ(processExecutable(child->pid()), std::nullopt) << "a zombie runs no program";
  for (pid_t pid : {0, -1}) EXPECT_EQ(processExecutable(pid), std::nullopt) << pid;

  // A program deleted under the process that runs it names nothing.
  klovi::testing::TempDir tmp;
  const std::string copy = tmp / "copy-of-sleep";
  std::filesystem::copy_file("/bin/sleep", copy);
  auto sleeper = ChildProcessHandle::spawn(copy, {"600"}, std::nullopt, Stdio::nullDevice(),
                                           Stdio::nullDevice(), Stdio::nullDevice());
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_EQ(processExecutable((*sleeper)->pid()), copy);
  std::filesystem::remove(copy);
  EXPECT_EQ(processExecutable((*sleeper)->pid()), std::nullopt);
}

TEST(ProcessTable, SignalsReachOnlyTheProcessThatStartedThen) {
  auto& table = ProcessTable::system();
  auto child = spawnHang();
  ASSERT_TRUE(child);
  const double startedAt = *table.startedAt(child->pid());

  // Another start time stands for a recycled id: nothing is sent.
  const auto refused = table.signal(child->pid(), startedAt - 1, SIGTERM);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::notFound);
  EXPECT_FALSE(child->hasExited());
  EXPECT_EQ(child->signal(0).kind, ChildProcessHandle::SignalOutcome::Kind::sent);

  ASSERT_TRUE(table.signal(child->pid(), startedAt, SIGTERM).has_value());
  child->exitLatch().wait();
  EXPECT_EQ(child->exitStatus(), SIGTERM);
  const auto gone = table.signal(child->pid(), startedAt, SIGTERM);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), ErrorKind::notFound);
}

TEST(ProcessTable, ADetachedLaunchRunsInItsOwnSessionAndIsReapedWhenItEnds) {
  auto& table = ProcessTable::system();
  const auto pid = table.launchDetached(selfExecutable(), roleArguments("hang"));
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(::getsid(*pid), *pid);
  EXPECT_NE(::getsid(*pid), ::getsid(0));
  const double startedAt = *table.startedAt(*pid);
  ASSERT_TRUE(table.signal(*pid, startedAt, SIGTERM).has_value());
  // Its reaper takes it once it ends; nothing here waits for it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(errno, ECHILD);

  const auto missing = table.launchDetached("/nonexistent/klovi-menubar", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound);
}

TEST(ProcessTable, ADetachedLaunchWithAnEnvironmentGetsThatOneAlone) {
  auto& table = ProcessTable::system();
  const auto pid =
      table.launchDetachedWith(selfExecutable(), roleArguments("hang"), {{"KLOVI_PROBE", "given"}});
  ASSERT_TRUE(pid.has_value());
  // The launch returns once the child has begun its new program, but the
  // kernel sets out that program's environment a moment later: until then
  // the child reads as having none. Wait for it (the deadline only ends a
  // broken run).
  std::optional<std::string> probe;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !(probe = processEnvironmentValue(*pid, "KLOVI_PROBE")) &&
       std::chrono::steady_clock::now() < giveUp;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(probe, "given");
  EXPECT_EQ(processEnvironmentValue(*pid, "PATH"), std::nullopt);
  ASSERT_TRUE(table.signal(*pid, *table.startedAt(*pid), SIGKILL).has_value());
}

TEST(ProcessTable, RunningThreadsCountTheThreadsThatComputeAndNotThoseAsleep) {
  EXPECT_GE(runningThreadsOfThisProcess(), 1u);  // the caller
  std::mutex mu;
  std::condition_variable cv;
  bool end = false;
  int waiting = 0;
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.emplace_back([&] {
      std::unique_lock lock(mu);
      ++waiting;
      cv.wait(lock, [&] { return end; });
    });
  }
  // The lock is free with all four counted only once each is in its wait;
  // the kernel may show one as running for a moment more as it goes to
  // sleep (the deadline only ends a broken run).
  for (;;) {
    std::lock_guard guard(mu);
    if (waiting == 4) break;
  }
  unsigned running = 0;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       (running = runningThreadsOfThisProcess()) >= 5 &&
       std::chrono::steady_clock::now() < giveUp;) {
    std::this_thread::yield();
  }
  EXPECT_LT(running, 5u);

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 3; ++i) {
    spinners.emplace_back([&] {
      started.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  // A spinning thread is running or waiting for a core: counted either way.
  EXPECT_GE(runningThreadsOfThisProcess(), 4u);
  stop = true;
  for (auto& t : spinners) t.join();
  {
    std::lock_guard guard(mu);
    end = true;
  }
  cv.notify_all();
  for (auto& t : sleepers) t.join();
}

// Reports of process ends, counted under a lock a test can wait on.
struct ExitReports {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  std::function<void()> report() {
    return [this] {
      std::lock_guard guard(mu);
      ++count;
      cv.notify_all();
    };
  }
  void awaitCount(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count >= n; });
  }
};

TEST(ProcessExitWatch, ReportsTheEndOfAProcessAndAtOnceForOneAlreadyGone) {
  auto& table = ProcessTable::system();
  const auto pid = table.launchDetached(selfExecutable(), roleArguments("hang"));
  ASSERT_TRUE(pid.has_value());
  ExitReports reports;
  auto cancel = watchProcessExit(*pid, reports.report());
  ASSERT_TRUE(table.signal(*pid, *table.startedAt(*pid), SIGTERM).has_value());
  reports.awaitCount(1);
  cancel();  // after the report: harmless

  // Long gone (reaped by its watcher): reported without waiting for anything.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    std::this_thread::yield();
  }
  auto again = watchProcessExit(*pid, reports.report());
  reports.awaitCount(2);
  again();
}

}  // namespace
}  // namespace klovi::platform
