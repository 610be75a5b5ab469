// The application's instance lock over real files, and between real
// processes: the test binary starts itself again as a holder
// ("instance-holder") that takes the lock, says so and waits to be killed.
#include "klovi/app/env/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::ChildProcess;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// Args: state folder. Holds the lock until killed.
int instanceHolder(const std::vector<std::string>& args) {
  // The lock lives in this frame, which is never left once it is held, so only the end of the
  // process gives it up. The id written is the child's own, which the parent compares with
  // holder.pid().
  auto lock = InstanceLock::take(platform::FileSystem::posix(), args[0], ::getpid());
  if (!lock) {
    std::cout << "refused " << platform::kindName(lock.error().kind()) << std::endl;
    return 1;
  }
  // Printed after the take, so a parent that has read this line knows the lock is held. std::endl
  // flushes; without that the line could stay in the buffer while the parent waits for it.
  std::cout << "holding" << std::endl;
  // pause() returns whenever a signal handler has run, hence the loop.
  for (;;) ::pause();
}

// The variable exists for its initialiser, which registers the role during static initialisation;
// its value is not read.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"instance-holder", instanceHolder},
});

class InstanceLockTest : public ::testing::Test {
 protected:
  std::string lockPath() const { return tmp_ / InstanceLock::kFileName; }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  klovi::testing::TempDir tmp_;
};

TEST_F(InstanceLockTest, ASecondTakeIsRefusedUntilTheFirstHolderLetsGo) {
  // The optional lets the test end the lock's life at a chosen point with reset(). The lock is
  // moved out of the inner scope, so destroying the moved-from value there must not release it.
  std::optional<InstanceLock> first;
  {
    auto taken = InstanceLock::take(fs_, tmp_.path(), 4242);
    ASSERT_TRUE(taken.has_value()) << taken.error().toString();
    first.emplace(std::move(*taken));
  }
  EXPECT_EQ(readFile(lockPath()), "4242\n");
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), 4242);

  // This take comes from the same process as the first, so the lock has to conflict between two
  // takes and not merely between two processes.
  const auto second = InstanceLock::take(fs_, tmp_.path(), 77);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), platform::ErrorKind::wouldBlock);
  // The refused start leaves the holder's id in place.
  EXPECT_EQ(readFile(lockPath()), "4242\n");

  first.reset();
  const auto third = InstanceLock::take(fs_, tmp_.path(), 77);
  ASSERT_TRUE(third.has_value()) << third.error().toString();
  EXPECT_EQ(readFile(lockPath()), "77\n");
}

TEST_F(InstanceLockTest, AKilledHolderLeavesTheLockFreeAtOnce) {
  ChildProcess holder = ChildProcess::inRole("instance-holder", {tmp_.path()});
  ASSERT_EQ(holder.readLine(), "holding\n");
  const auto refused = InstanceLock::take(fs_, tmp_.path(), ::getpid());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), platform::ErrorKind::wouldBlock);
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), holder.pid());

  holder.kill(SIGKILL);
  // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL. The wait must
  // come before the next take, since a process not yet gone could still hold the lock.
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  // Its file still names it; the lock went with it.
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), holder.pid());
  const auto taken = InstanceLock::take(fs_, tmp_.path(), ::getpid());
  ASSERT_TRUE(taken.has_value()) << taken.error().toString();
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), ::getpid());
}

TEST_F(InstanceLockTest, AnEarlierLongerIdIsReplacedWhole) {
  // Writing the new id over the old one without shortening the file would leave "42\n4567890\n",
  // which no longer names a holder.
  writeFile(lockPath(), "1234567890\n");
  const auto taken = InstanceLock::take(fs_, tmp_.path(), 42);
  ASSERT_TRUE(taken.has_value()) << taken.error().toString();
  EXPECT_EQ(readFile(lockPath()), "42\n");
}

TEST_F(InstanceLockTest, OnlyAWholeProcessIdNamesTheHolder) {
  // An id counts only as digits ended by one newline and nothing more. The upper bound is the
  // largest signed 32-bit value: 2147483647 is accepted and 2147483648 is not.
  const struct {
    std::string bytes;
    std::optional<std::int64_t> holder;
  } cases[] = {
      {"1234\n", 1234},
      {"2147483647\n", 2147483647},
      {"", std::nullopt},               // taken, not written yet
      {"1234", std::nullopt},           // a write cut short
      {"12a\n", std::nullopt},          // not a number
      {"-5\n", std::nullopt},           // no sign
      {"0\n", std::nullopt},            // no process has it
      {"2147483648\n", std::nullopt},   // past a process id
      {"12345678901\n", std::nullopt},  // too long
      {"1234\n5\n", std::nullopt},      // anything after the line
      {" 1234\n", std::nullopt},
  };
  // No lock is held in this loop, yet ids are still returned: holder() reports what the file says,
  // not whether that process is alive or has the lock.
  for (const auto& c : cases) {
    writeFile(lockPath(), c.bytes);
    EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), c.holder) << "bytes: " << c.bytes;
  }
  std::filesystem::remove(lockPath());
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), std::nullopt);
}

TEST_F(InstanceLockTest, ALockFileThatIsNoRegularFileIsRefused) {
  // Any error but wouldBlock is wanted here, because wouldBlock is the answer for a lock somebody
  // else holds, and nobody holds this one.
  std::filesystem::create_directory(lockPath());
  const auto folder = InstanceLock::take(fs_, tmp_.path(), 42);
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().kind(), platform::ErrorKind::wouldBlock);
  // The folder has to go before a link can be made under the same name; remove() manages it
  // because the folder is empty.
  std::filesystem::remove(lockPath());

  // Never written through a link.
  writeFile(tmp_ / "elsewhere", "kept\n");
  // The target exists and is writable, so a take that followed the link could succeed. The
  // unchanged "kept\n" shows it was neither truncated nor overwritten.
  std::filesystem::create_symlink(tmp_ / "elsewhere", lockPath());
  const auto linked = InstanceLock::take(fs_, tmp_.path(), 42);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().kind(), platform::ErrorKind::wouldBlock);
  EXPECT_EQ(readFile(tmp_ / "elsewhere"), "kept\n");
  EXPECT_EQ(InstanceLock::holder(fs_, tmp_.path()), std::nullopt);
}

TEST_F(InstanceLockTest, AMissingStateFolderIsNotFound) {
  // Taking the lock does not create the state folder; the caller has to have it in place.
  const auto taken = InstanceLock::take(fs_, tmp_ / "absent", 42);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind(), platform::ErrorKind::notFound);
}

TEST(InstanceLockMessageTest, TheRunningMessageNamesTheHolderWhenKnown) {
  EXPECT_EQ(InstanceLock::runningMessage(1234), "Klovi is already running (process 1234).");
  EXPECT_EQ(InstanceLock::runningMessage(std::nullopt), "Klovi is already running.");
}

}  // namespace
}  // namespace klovi::app
