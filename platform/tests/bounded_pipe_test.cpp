// The capped buffer, and the drain and feeder against real children (the
// roles of support/spawn_roles.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <string>

#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/bounded_pipe_feeder.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/spawn_roles.h"

namespace klovi::platform {
namespace {

using Stdio = ChildProcessHandle::Stdio;
using Env = std::map<std::string, std::string>;
using testsupport::roleArguments;
using testsupport::selfExecutable;

// Checks the byte plumbing between a parent and its children: a buffer that keeps the first or
// last bytes up to a cap, a drain that reads a pipe until end of file or a stop, and a feeder that
// writes a payload and then closes. The child tests start this binary again in a named role
// through spawnRole and move the parent's pipe ends into a drain or feeder. They wait on
// finished() before reading counters and results, since the work goes on while the test thread
// waits.
TEST(CappedBuffer, KeepsHeadOrTailWithinTheCap) {
  struct Case {
    const char* name;
    bool keepTail;
    std::vector<std::string> offers;
    std::string kept;
    bool overflow;
  };
  // With a cap of 4, "ab" then "cdef" keeps "cdef" as a tail and "abcd" as a head. The modes
  // differ at exactly 4 bytes: a full tail already reports overflow, a full head only once a
  // further byte is offered.
  const Case cases[] = {
      {"tail, one long offer", true, {"abcdef"}, "cdef", true},
      {"tail, two then four", true, {"ab", "cdef"}, "cdef", true},
      {"tail, exactly the cap", true, {"abcd"}, "abcd", true},
      {"tail, within the cap", true, {"ab", "c"}, "abc", false},
      {"head, two then four", false, {"ab", "cdef"}, "abcd", true},
      {"head, exactly the cap", false, {"abcd"}, "abcd", false},
      {"head, full then more", false, {"abcd", "e"}, "abcd", true},
      {"empty offers", false, {"", ""}, "", false},
  };
  for (const auto& c : cases) {
    CappedBuffer buffer(4, c.keepTail);
    for (const auto& offer : c.offers) {
      buffer.append(offer.data(), static_cast<std::ptrdiff_t>(offer.size()));
    }
    // A negative count, such as a failed read returns, must change neither the kept bytes nor the
    // overflow flag.
    buffer.append("zz", -1);
    EXPECT_EQ(buffer.data(), c.kept) << c.name;
    EXPECT_EQ(buffer.didOverflow(), c.overflow) << c.name;
  }
}

// The pipes are named from the child's side, so the parent writes to in.write and reads from
// out.read.
struct Spawned {
  std::shared_ptr<ChildProcessHandle> handle;
  Pipe in;
  Pipe out;
};

Spawned spawnRole(const std::string& role, const std::vector<std::string>& args = {}) {
  Spawned s{nullptr, *Pipe::create(), *Pipe::create()};
  auto handle = ChildProcessHandle::spawn(selfExecutable(), roleArguments(role, args), Env{},
                                          Stdio::pipe(s.in), Stdio::pipe(s.out), Stdio::inherit());
  EXPECT_TRUE(handle.has_value());
  // A failed spawn leaves the handle null, and EXPECT does not stop the caller, so each caller
  // asserts the handle first.
  if (handle) s.handle = *handle;
  return s;
}

// The child writes 1073741824 bytes against a cap of 65536. The drain must go on reading and
// discarding after the buffer is full; otherwise the pipe would fill, the child would block in its
// write, and neither wait below would return.
TEST(BoundedPipeDrain, AChildFloodingAGibibyteIsNeverBlockedByASmallHeadBuffer) {
  constexpr unsigned long long kTotal = 1ull << 30;
  constexpr std::ptrdiff_t kCap = 64 * 1024;
  auto child = spawnRole("flood", {std::to_string(kTotal)});
  ASSERT_TRUE(child.handle);
  auto buffer = std::make_shared<CappedBuffer>(kCap, false);
  std::atomic<unsigned long long> seen = 0;
  std::atomic<int> finishes = 0;
  auto drain = BoundedPipeDrain::start(
      std::move(child.out.read), buffer, [&](const char*, std::size_t count) { seen += count; },
      [&] { ++finishes; });
  drain->finished().wait();
  child.handle->exitLatch().wait();

  EXPECT_TRUE(drain->sawEOF());
  EXPECT_EQ(seen, kTotal) << "every byte reaches the callback";
  EXPECT_EQ(child.handle->exitStatus(), 0) << "the child wrote everything and exited";
  const std::string kept = buffer->data();
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kCap));
  // The stride is one more than 4096, so the 16 samples, 0 to 61455, fall at different offsets
  // within their 4096-byte blocks.
  for (std::size_t i = 0; i < kept.size(); i += 4097) {
    ASSERT_EQ(kept[i], testsupport::floodByte(i)) << i;
  }
  EXPECT_TRUE(buffer->didOverflow());
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(drain->closeCalls(), 1);
}

TEST(BoundedPipeDrain, AStopEndsADrainWhoseWriterHoldsThePipeSilently) {
  klovi::testing::TempDir dir;
  const std::string pidFile = dir / "grandchild";
  auto child = spawnRole("hold-in-grandchild", {pidFile});
  ASSERT_TRUE(child.handle);
  auto drain = BoundedPipeDrain::start(std::move(child.out.read), nullptr);
  child.handle->exitLatch().wait();
  // The file is read only after the child's exit, when the child has had its chance to record the
  // pid.
  const pid_t grandchild = std::stoi(klovi::testing::readFile(pidFile));

  ManualClock clock;
  // A time-out of 0 on a clock that nobody advances makes this a plain look at the drain's state.
  EXPECT_FALSE(BoundedPipeDrain::waitAllUncancellable({drain.get()}, clock, 0))
      << "the grandchild still holds the write end: no end of file";
  drain->requestStop();
  drain->finished().wait();
  EXPECT_FALSE(drain->sawEOF());
  EXPECT_EQ(drain->closeCalls(), 1);
  EXPECT_TRUE(BoundedPipeDrain::waitAllUncancellable({drain.get()}, clock, 0));
  EXPECT_TRUE(BoundedPipeDrain::waitAllUncancellable({}, clock, 0));
  ::kill(grandchild, SIGKILL);
}

// The reply of "count-input": bytes read and their sum modulo 2^32.
std::string countLine(const std::string& payload) {
  std::uint32_t sum = 0;
  // The bytes are summed as unsigned, since a signed char would make values above 127 negative.
  // "ab" gives "2 195", and an empty payload gives "0 0".
  for (unsigned char c : payload) sum += c;
  return std::to_string(payload.size()) + " " + std::to_string(sum) + "\n";
}

TEST(BoundedPipeFeeder, WritesTheWholePayloadThenEndOfFile) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes and reach 250, so the sum also covers bytes above 127.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  for (const std::string& payload : {large, std::string()}) {
    auto child = spawnRole("count-input");
    ASSERT_TRUE(child.handle);
    auto reply = std::make_shared<CappedBuffer>(256, false);
    auto drain = BoundedPipeDrain::start(std::move(child.out.read), reply);
    auto feeder = BoundedPipeFeeder::start(std::move(child.in.write), payload);
    // The feeder's close is what gives the child its end of file. Without it the child would go on
    // reading and the drain's wait below would not end, even for the empty payload.
    feeder->finished().wait();
    drain->finished().wait();
    EXPECT_EQ(feeder->written(), payload.size());
    EXPECT_EQ(feeder->closeCalls(), 1);
    EXPECT_FALSE(feeder->protectionsFailed());
    EXPECT_EQ(reply->data(), countLine(payload));
    child.handle->exitLatch().wait();
    EXPECT_EQ(child.handle->exitStatus(), 0);
  }
}

TEST(BoundedPipeFeeder, AChildThatExitsUnreadEndsTheFeederWithoutSigpipe) {
  // Default disposition: a SIGPIPE delivered to this process would end it.
  const auto previous = ::signal(SIGPIPE, SIG_DFL);
  ASSERT_NE(previous, SIG_ERR);
  for (int round = 0; round < 20; ++round) {
    auto child = spawnRole("exit-unread");
    ASSERT_TRUE(child.handle);
    // Half the rounds write into a reader that may still be leaving.
    if (round % 2 == 0) child.handle->exitLatch().wait();
    // 4 MiB is far more than a pipe holds by default, so with no reader part of the payload must
    // stay unwritten.
    auto feeder = BoundedPipeFeeder::start(std::move(child.in.write), std::string(1 << 22, 'x'));
    feeder->finished().wait();
    EXPECT_LT(feeder->written(), std::size_t{1} << 22);
    EXPECT_EQ(feeder->closeCalls(), 1);
    child.handle->exitLatch().wait();
  }
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was blocked rather than avoided would not end the process but would still be
  // pending here.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::signal(SIGPIPE, previous);
}

TEST(WriteWithoutWaiting, AGoneReaderFailsTheWriteWithoutSigpipeAndAFullPipeNeverBlocks) {
  // Default disposition: a SIGPIPE delivered to this process would end it.
  const auto previous = ::signal(SIGPIPE, SIG_DFL);
  ASSERT_NE(previous, SIG_ERR);
  auto gone = Pipe::create();
  ASSERT_TRUE(gone);
  gone->read.close();
  auto refused = writeWithoutWaiting(gone->write, "request\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::signal(SIGPIPE, previous);

  auto full = Pipe::create();
  ASSERT_TRUE(full);
  EXPECT_TRUE(writeWithoutWaiting(full->write, "line\n"));
  // The 1 MiB does not fit in a default pipe and nobody reads it, so a blocking write would hang
  // here.
  auto stalled = writeWithoutWaiting(full->write, std::string(1 << 20, 'x'));
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().isWouldBlock());

  PipeEnd closed;
  EXPECT_EQ(writeWithoutWaiting(closed, "x").error().code(), EBADF);
}

}  // namespace
}  // namespace klovi::platform
