// Runs this test binary again in a child role, waits until the child writes
// one byte on descriptor 3 (it reached the point where it is to die), and
// kills it with SIGKILL. Nothing depends on timing: the child reports, then
// waits to be killed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/pipe.h"

namespace klovi::delivery::testing {

inline constexpr int kReachedFd = 3;

// For the child: reports on kReachedFd and waits for the kill.
[[noreturn]] inline void reportAndWait() {
  if (write(kReachedFd, "s", 1) != 1) std::_Exit(11);
  for (;;) pause();
}

// For the test: runs `role` with `args` and kills it once it reported.
inline void killAtReport(const std::string& role, const std::vector<std::string>& args) {
  using klovi::testing::Stdio;
  klovi::testing::Pipe reached;
  auto child = klovi::testing::ChildProcess::inRole(
      role, args,
      {.in = Stdio::discard(), .out = Stdio::inherit(), .fds = {{reached.writeFd(), kReachedFd}}});
  ASSERT_GT(child.pid(), 0);
  reached.closeWrite();
  const char byte = reached.readByte();
  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  ASSERT_EQ(byte, 's') << "the child ended before reaching its stop";
}

}  // namespace klovi::delivery::testing
