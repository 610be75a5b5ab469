// WorkerSpin on the real OpenMP runtime: holding parks a team that makes the
// runtime manage more threads than the machine has cores (the condition
// under which it skips its spin), letting go ends that team, and holding
// again after that, or twice, keeps exactly one.
#include "klovi/transcription/worker_spin.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <thread>

#include "parked_threads.h"

namespace klovi::engine {
namespace {

// The parked threads once `expected` are left, or the count after a bounded
// while. A team's workers are detached: they are told to end before the
// parked thread is joined and leave the task list just after.
long parkedSettledAt(long expected) {
  long now = testing::parkedThreads();
  for (int i = 0; i < 100'000 && now != expected; ++i) {
    std::this_thread::yield();
    now = testing::parkedThreads();
  }
  return now;
}

TEST(WorkerSpinTest, HoldingParksOneThreadPerCoreUntilLetGo) {
  const long cores = omp_get_num_procs();
  WorkerSpin spin;
  EXPECT_FALSE(spin.held());

  const struct {
    const char* step;
    bool hold;
    long parked;  // threads of the parked team once the call returns
  } steps[] = {
      {"hold", true, cores},
      {"hold again", true, cores},
      {"let go", false, 0},
      {"let go again", false, 0},
      {"hold after letting go", true, cores},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    spin.hold(s.hold);
    EXPECT_EQ(spin.held(), s.hold);
    // The parked thread and the workers of its team, all alive once holding
    // returns.
    EXPECT_EQ(parkedSettledAt(s.parked), s.parked);
  }
}

TEST(WorkerSpinTest, DestroyingAHeldSpinEndsItsTeam) {
  {
    WorkerSpin spin;
    spin.hold(true);
    EXPECT_EQ(testing::parkedThreads(), omp_get_num_procs());
  }
  EXPECT_EQ(parkedSettledAt(0), 0);
}

}  // namespace
}  // namespace klovi::engine
