/*
 * Checks the two process questions, whether a pid can be signalled and whether it exists at all,
 * and the memory footprint of the own process. The two answers differ only in the test that probes
 * across users, where this binary is started again in a child role that drops root and prints
 * both.
 */
#include "klovi/platform/process_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"

namespace klovi::platform {
namespace {

TEST(ProcessProbe, OwnProcessIsAliveAndNonPositivePidsNeverAre) {
  EXPECT_TRUE(processAlive(static_cast<std::int32_t>(::getpid())));
  // 0 and -1 would address a process group or every process.
  EXPECT_FALSE(processAlive(0));
  EXPECT_FALSE(processAlive(-1));
  EXPECT_FALSE(processAlive(-static_cast<std::int32_t>(::getpid())));
}

TEST(ProcessProbe, ReapedChildIsNoLongerAlive) {
  klovi::testing::ChildProcess child(
      {"true"}, {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
  const auto pid = static_cast<std::int32_t>(child.pid());
  ASSERT_GT(pid, 0);
  // The wait reaps the child. Until then an ended child would keep its pid as a zombie.
  ASSERT_EQ(child.wait(), 0);
  EXPECT_FALSE(processAlive(pid));
}

TEST(ProcessProbe, OwnProcessExistsAndNonPositiveOrReapedPidsDoNot) {
  EXPECT_TRUE(processExists(static_cast<std::int32_t>(::getpid())));
  EXPECT_FALSE(processExists(0));
  EXPECT_FALSE(processExists(-1));
  klovi::testing::ChildProcess child(
      {"true"}, {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
  const auto pid = static_cast<std::int32_t>(child.pid());
  ASSERT_EQ(child.wait(), 0);
  EXPECT_FALSE(processExists(pid));
}

// As another user: prints whether the pid in args[0] is alive and whether
// it exists, as "<alive> <exists>".
int probeAsNobody(const std::vector<std::string>& args) {
  // The group has to go first, since after setuid the process has no right to change it.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
  const auto pid = static_cast<std::int32_t>(std::stol(args.at(0)));
  std::printf("%d %d\n", processAlive(pid) ? 1 : 0, processExists(pid) ? 1 : 0);
  return 0;
}

// Registered during static initialization, so the role is known when the binary starts again as
// the child.
const bool kRoles = klovi::testing::addChildRoles({{"probe-as-nobody", probeAsNobody}});

TEST(ProcessProbe, AProcessOfAnotherUserExistsThoughItCannotBeSignalled) {
  (void)kRoles;
  if (::getuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto child =
      klovi::testing::ChildProcess::inRole("probe-as-nobody", {std::to_string(::getpid())});
  // Not alive, because "nobody" may not signal a root process, yet existing.
  EXPECT_EQ(child.readLine(), "0 1\n");
  EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessProbe, TheFootprintGrowsWithMemoryTouched) {
  const std::int64_t before = physicalFootprint();
  EXPECT_GT(before, 0);
  // 64 MiB written page by page become resident.
  std::vector<char> block(64 << 20);
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i);
  // Only half of the 64 MiB is demanded, which leaves room for other memory being given back
  // meanwhile.
  EXPECT_GE(physicalFootprint(), before + (32 << 20));
  EXPECT_EQ(block[4096], static_cast<char>(4096));
}

}  // namespace
}  // namespace klovi::platform
