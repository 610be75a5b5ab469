// Where a thread just made begins to run, read back from the kernel: off
// its maker's core where the maker may use others, untouched where it may
// use one only. And a value worked out on such a thread.
#include "klovi/platform/thread_placement.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace klovi::platform {
namespace {

std::vector<int> coresOf(const cpu_set_t& set) {
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  }
  return cores;
}

// Runs `check` on a thread made by a maker kept to `cores`, the maker's own
// cores given back afterwards.
void withMakerOn(const std::vector<int>& cores, const std::function<void(std::thread&)>& check) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t kept;
  CPU_ZERO(&kept);
  for (int core : cores) CPU_SET(core, &kept);
  ASSERT_EQ(sched_setaffinity(0, sizeof kept, &kept), 0);
  std::promise<void> go;
  std::thread made([ready = go.get_future()] { ready.wait(); });
  check(made);
  go.set_value();
  made.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

cpu_set_t allowedFor(std::thread& thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(thread.native_handle(), sizeof set, &set), 0);
  return set;
}

TEST(ThreadPlacement, AThreadMadeLeavesItsMakersCoreAndOnlyThatOne) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const std::vector<int> cores = coresOf(mine);
  if (cores.size() < 2) GTEST_SKIP() << "the process may use one core only";

  // Two cores: the thread gets the one the maker is not on.
  withMakerOn({cores[0], cores[1]}, [&](std::thread& made) {
    startOffThisCore(made.native_handle());
    const std::vector<int> left = coresOf(allowedFor(made));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0] == cores[0] || left[0] == cores[1]) << left[0];
  });
  // All of them: every core but one stays the thread's.
  withMakerOn(cores, [&](std::thread& made) {
    startOffThisCore(made.native_handle());
    EXPECT_EQ(coresOf(allowedFor(made)).size(), cores.size() - 1);
  });
  // One core: nowhere else to go, the thread keeps it.
  withMakerOn({cores[0]}, [&](std::thread& made) {
    startOffThisCore(made.native_handle());
    EXPECT_EQ(coresOf(allowedFor(made)), std::vector<int>{cores[0]});
  });
}

TEST(ThreadPlacement, AValueAsideIsWorkedOutOnAnotherThreadAndWaitedFor) {
  std::promise<void> go;
  std::shared_future<void> let = go.get_future().share();
  const std::thread::id maker = std::this_thread::get_id();
  std::thread::id worker;
  Aside<std::string> value([&] {
    worker = std::this_thread::get_id();
    let.wait();
    return std::string("done");
  });
  EXPECT_FALSE(value.ready());
  go.set_value();
  EXPECT_EQ(value.get(), "done");
  EXPECT_TRUE(value.ready());
  EXPECT_NE(worker, maker);
  // The answer kept from it waits on any thread, the same answer.
  std::shared_future<std::string> kept = value.answer();
  std::string seen;
  std::thread([&] { seen = kept.get(); }).join();
  EXPECT_EQ(seen, "done");

  Aside<int> failing([]() -> int { throw std::runtime_error("no zone"); });
  EXPECT_THROW((void)failing.get(), std::runtime_error);
}

}  // namespace
}  // namespace klovi::platform
