#include "klovi/platform/watch_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

class WatchWaitTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileWatch> watchFolder(const std::string& name) {
    const std::string folder = dir_.path() + "/" + name;
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    auto watch = FileWatch::open(folder, {.directory = true});
    EXPECT_TRUE(watch) << watch.error().toString();
    return watch ? std::move(*watch) : nullptr;
  }

  klovi::testing::TempDir dir_;
  WatchWait wait_;
};

TEST_F(WatchWaitTest, AnEntryMadeInAnyWatchedFolderEndsTheWaitAndIsTakenOnce) {
  auto a = watchFolder("a");
  auto b = watchFolder("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(wait_.wait({a.get(), b.get()}, nanoseconds::zero()), WatchWait::Wake::timedOut);
  klovi::testing::writeFile(dir_.path() + "/b/new", "x");
  // The kernel queues the events before the write returns, so an endless
  // wait ends at once; the events taken, the next look finds none.
  EXPECT_EQ(wait_.wait({a.get(), b.get()}, hours(24)), WatchWait::Wake::changed);
  EXPECT_EQ(wait_.wait({a.get(), b.get()}, nanoseconds::zero()), WatchWait::Wake::timedOut);
}

TEST_F(WatchWaitTest, AWakeFromAnotherThreadEndsTheWaitAndStays) {
  auto a = watchFolder("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(wait_.woken());
  std::thread waker([&] { wait_.wake(); });
  EXPECT_EQ(wait_.wait({a.get()}, hours(24)), WatchWait::Wake::woken);
  waker.join();
  EXPECT_TRUE(wait_.woken());
  klovi::testing::writeFile(dir_.path() + "/a/new", "x");
  // A wake is answered before a change, and with no watches at all.
  EXPECT_EQ(wait_.wait({a.get()}, hours(24)), WatchWait::Wake::woken);
  EXPECT_EQ(wait_.wait({}, hours(24)), WatchWait::Wake::woken);
}

}  // namespace
}  // namespace klovi::platform
