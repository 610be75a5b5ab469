// The inbox load's kept workers: each run calls its work exactly once on
// each of the threads it asks for, whatever the counts of the runs before,
// and runs asked for from several threads at once take turns.
#include "quick_notes/load_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace klovi::voice::internal {
namespace {

TEST(LoadWorkersTest, EachRunCallsItsWorkOnceOnEachThreadItAsksFor) {
  // Counts up and down, so late wakers of a wide run meet narrow ones.
  const std::size_t counts[] = {16, 1, 3, 16, 2, 16, 16, 5, 0, 9, 16, 4};
  for (int repeat = 0; repeat < 50; ++repeat) {
    for (const std::size_t threads : counts) {
      std::atomic<std::size_t> calls{0};
      std::mutex mutex;
      std::set<std::thread::id> ids;
      runAtOnce(threads, [&] {
        ++calls;
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
      });
      const std::size_t expected = threads == 0 ? 1 : threads;
      ASSERT_EQ(calls.load(), expected) << "asked for " << threads;
      ASSERT_EQ(ids.size(), expected) << "asked for " << threads;
      EXPECT_TRUE(ids.contains(std::this_thread::get_id()));
    }
  }
}

TEST(LoadWorkersTest, RunsAskedForAtOnceTakeTurns) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
  auto caller = [&] {
    for (int i = 0; i < 40; ++i) {
      std::atomic<int> mine{0};
      runAtOnce(4, [&] {
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ++mine;
        ++calls;
        --inside;
      });
      ASSERT_EQ(mine.load(), 4);
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back(caller);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(calls.load(), 3 * 40 * 4);
  EXPECT_LE(most.load(), 4);  // never two runs' work at once
}

}  // namespace
}  // namespace klovi::voice::internal
