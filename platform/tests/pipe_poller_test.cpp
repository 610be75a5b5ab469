// The pipe poller against real children: both pipes of one child read on
// one thread, however the child interleaves them or leaves them held.
#include "klovi/platform/pipe_poller.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <thread>

#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using Stdio = ChildProcessHandle::Stdio;
using Pump = PipePoller::Pump;

// A /bin/sh child running `script` with its output and error on two pipes,
// both read by one poller.
struct Child {
  std::shared_ptr<ChildProcessHandle> handle;
  std::unique_ptr<PipePoller> poller;
  std::shared_ptr<CappedBuffer> out = std::make_shared<CappedBuffer>(1 << 20, true);
  std::size_t outEnd = 0;
  std::size_t errEnd = 0;
  std::size_t errBytes = 0;
  int errFinishes = 0;
};

std::unique_ptr<Child> start(const std::string& script) {
  auto child = std::make_unique<Child>();
  auto out = Pipe::create();
  auto err = Pipe::create();
  auto poller = PipePoller::create();
  EXPECT_TRUE(out && err && poller);
  if (!out || !err || !poller) return nullptr;
  auto handle = ChildProcessHandle::spawn(
      "/bin/sh", {"-c", script}, std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
      Stdio::nullDevice(), Stdio::pipe(*out), Stdio::pipe(*err));
  EXPECT_TRUE(handle.has_value());
  if (!handle) return nullptr;
  child->handle = *handle;
  child->poller = std::move(*poller);
  Child* c = child.get();
  c->outEnd = c->poller->add(std::move(out->read), c->out);
  c->errEnd = c->poller->add(
      std::move(err->read), nullptr, [c](const char*, std::size_t count) { c->errBytes += count; },
      [c] { ++c->errFinishes; });
  return child;
}

TEST(PipePoller, AChildFillingItsErrorWhileItsOutputIsSilentIsNeverBlocked) {
  // Far more than a pipe holds, all on standard error before the first byte
  // of standard output: a reader of standard output alone would leave the
  // child blocked for ever.
  auto child = start("head -c 8000000 /dev/zero >&2; echo done");
  ASSERT_TRUE(child);
  ManualClock clock;
  EXPECT_EQ(child->poller->pump(clock, std::nullopt), Pump::ended);
  child->handle->exitLatch().wait();
  EXPECT_EQ(child->handle->exitStatus(), 0);
  EXPECT_EQ(child->errBytes, 8000000u);
  EXPECT_EQ(child->out->data(), "done\n");
  EXPECT_TRUE(child->poller->sawEOF(child->outEnd));
  EXPECT_TRUE(child->poller->sawEOF(child->errEnd));
  EXPECT_EQ(child->errFinishes, 1);
  // Every end has ended: a further pump answers at once.
  EXPECT_EQ(child->poller->pump(clock, std::nullopt, child->outEnd), Pump::ended);
}

TEST(PipePoller, PipesHeldByAGrandchildEndOnlyByTheDeadlineOrAStop) {
  klovi::testing::TempDir dir;
  const std::string pidFile = dir / "grandchild";
  auto child = start("sleep 600 & echo $! > '" + pidFile + "'; echo result; echo note >&2");
  ASSERT_TRUE(child);
  child->handle->exitLatch().wait();
  const pid_t grandchild = std::stoi(klovi::testing::readFile(pidFile));

  ManualClock clock;
  const auto now = clock.monotonicNow();
  // The grandchild never writes nor closes: only the deadline ends the wait.
  EXPECT_EQ(child->poller->pump(clock, now, child->outEnd), Pump::timedOut);
  EXPECT_EQ(child->poller->pump(clock, now), Pump::timedOut);
  EXPECT_FALSE(child->poller->ended(child->outEnd));
  child->poller->stop(child->outEnd);
  EXPECT_TRUE(child->poller->ended(child->outEnd));
  EXPECT_FALSE(child->poller->sawEOF(child->outEnd));
  EXPECT_EQ(child->out->data(), "result\n") << "what came before the stop is kept";
  EXPECT_EQ(child->poller->pump(clock, now, child->outEnd), Pump::ended);
  EXPECT_EQ(child->poller->pump(clock, now, child->errEnd), Pump::timedOut);
  EXPECT_EQ(child->errBytes, 5u);
  EXPECT_EQ(child->errFinishes, 0);
  child->poller->stop(child->errEnd);
  child->poller->stop(child->errEnd);
  EXPECT_EQ(child->errFinishes, 1) << "a stopped end finishes once";
  EXPECT_EQ(child->poller->pump(clock, now), Pump::ended);
  ::kill(grandchild, SIGKILL);
}

TEST(PipePoller, AWakeFromAnotherThreadEndsOnePumpOnly) {
  auto child = start("exec sleep 600");
  ASSERT_TRUE(child);
  ManualClock clock;
  const auto wake = child->poller->waker();
  std::thread other([&] {
    wake();
    wake();
  });
  other.join();
  // The two wakes before the pump count as one.
  EXPECT_EQ(child->poller->pump(clock, std::nullopt), Pump::woken);
  EXPECT_EQ(child->poller->pump(clock, clock.monotonicNow()), Pump::timedOut);
  // A wake while the pump waits without a deadline.
  std::thread late([&] { wake(); });
  EXPECT_EQ(child->poller->pump(clock, std::nullopt), Pump::woken);
  late.join();
  child->handle->signal(SIGKILL);
  EXPECT_EQ(child->poller->pump(clock, std::nullopt), Pump::ended);
  child->poller.reset();
  wake();  // the poller is gone; the wake goes nowhere
}

}  // namespace
}  // namespace klovi::platform
