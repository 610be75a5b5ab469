// Spawn-to-reap of /bin/true through a ChildProcessHandle (a watcher thread
// per child, the exit latch, a release whose reap callback ends the wait)
// next to a bare posix_spawn + waitpid of the same program, in the same run.
// The handle exists to add its guarantees (closed descriptor set, no signal
// to a recycled pid, one reap) for at most 1.3x the bare cost.
//
// SpawnToReap/interleaved alternates the two forms in one loop, so load on a
// shared machine falls on both alike; its counters give each form's mean
// microseconds and their ratio.
//
// The handle costs one more wake-up per child than a bare waitpid (the
// watcher thread wakes the waiter). On a machine with far more runnable
// threads than cores, each wake-up that crosses to another core waits its
// turn there, so that difference grows with the load; pinning the run to
// one core (`taskset -c N build/ci/bench/spawn_bench`) takes that
// scheduling out of the comparison.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <semaphore>

#include "klovi/platform/child_process_handle.h"

extern char** environ;

namespace {

using klovi::platform::ChildProcessHandle;
using Stdio = ChildProcessHandle::Stdio;

const char* const kProgram = "/bin/true";

bool throughHandle() {
  auto spawned = ChildProcessHandle::spawn(kProgram, {}, std::nullopt, Stdio::nullDevice(),
                                           Stdio::nullDevice(), Stdio::nullDevice());
  if (!spawned) return false;
  std::binary_semaphore reaped{0};
  (*spawned)->exitLatch().wait();
  (*spawned)->release(false, [&] { reaped.release(); });
  reaped.acquire();
  return true;
}

bool bare() {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void BM_SpawnToReapThroughHandle(benchmark::State& state) {
  for (auto _ : state) {
    if (!throughHandle()) state.SkipWithError("spawn failed");
  }
}

void BM_SpawnToReapBare(benchmark::State& state) {
  for (auto _ : state) {
    if (!bare()) state.SkipWithError("spawn failed");
  }
}

void BM_SpawnToReapInterleaved(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration handleTime{};
  Clock::duration bareTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool a = throughHandle();
    const auto t1 = Clock::now();
    const bool b = bare();
    const auto t2 = Clock::now();
    if (!a || !b) state.SkipWithError("spawn failed");
    handleTime += t1 - t0;
    bareTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double handleMicros = std::chrono::duration<double, std::micro>(handleTime).count() / n;
  const double bareMicros = std::chrono::duration<double, std::micro>(bareTime).count() / n;
  state.counters["handle_us"] = handleMicros;
  state.counters["bare_us"] = bareMicros;
  state.counters["ratio"] = handleMicros / bareMicros;
}

BENCHMARK(BM_SpawnToReapThroughHandle)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SpawnToReapBare)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SpawnToReapInterleaved)->UseRealTime()->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
