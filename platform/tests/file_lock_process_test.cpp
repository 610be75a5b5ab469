// The advisory lock between real processes: the test binary starts itself
// again as the other process (see klovi/testing/child_role.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <iostream>

#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

using klovi::testing::ChildProcess;

constexpr OpenOptions kLockOpen{
    .read = true, .create = true, .noFollow = true, .nonBlocking = true};

// Exit statuses of the child roles.
constexpr int kAcquired = 0;
constexpr int kBusy = 3;
constexpr int kBroken = 4;

std::unique_ptr<File> openLock(const std::string& path) {
  auto file = FileSystem::posix().open(path, kLockOpen);
  if (!file) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), file.error().toString().c_str());
    std::_Exit(kBroken);
  }
  return std::move(*file);
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // Tries once and reports by exit status.
    {"try-lock",
     [](const std::vector<std::string>& args) {
       auto lock = openLock(args.at(0));
       auto got = lock->tryLock();
       if (got) return kAcquired;
       return got.error().isWouldBlock() ? kBusy : kBroken;
     }},
    // Takes the lock, says so, and holds it until its input ends or it dies.
    {"hold-lock",
     [](const std::vector<std::string>& args) {
       auto lock = openLock(args.at(0));
       if (!lock->lock()) return kBroken;
       std::cout << "locked" << std::endl;
       std::string ignored;
       while (std::getline(std::cin, ignored)) {
       }
       return kAcquired;
     }},
    // Announces that it is about to wait, waits, and announces the grant.
    {"wait-lock",
     [](const std::vector<std::string>& args) {
       auto lock = openLock(args.at(0));
       std::cout << "waiting" << std::endl;
       if (!lock->lock()) return kBroken;
       std::cout << "acquired" << std::endl;
       return kAcquired;
     }},
});

class FileLockProcessTest : public ::testing::Test {
 protected:
  klovi::testing::TempDir dir_;
  std::string lockPath_ = joinPath(dir_.path(), ".delivery.lock");
};

TEST_F(FileLockProcessTest, OtherProcessSeesTheLockHeldAndThenFree) {
  auto lock = FileSystem::posix().open(lockPath_, kLockOpen);
  ASSERT_TRUE(lock);
  ASSERT_TRUE((*lock)->lock());
  {
    ChildProcess child = ChildProcess::inRole("try-lock", {lockPath_});
    EXPECT_EQ(child.wait(), kBusy);
  }
  ASSERT_TRUE((*lock)->unlock());
  ChildProcess child = ChildProcess::inRole("try-lock", {lockPath_});
  EXPECT_EQ(child.wait(), kAcquired);
}

TEST_F(FileLockProcessTest, LockDiesWithItsProcess) {
  ChildProcess holder = ChildProcess::inRole("hold-lock", {lockPath_});
  ASSERT_EQ(holder.readLine(), "locked\n");
  auto lock = FileSystem::posix().open(lockPath_, kLockOpen);
  ASSERT_TRUE(lock);
  EXPECT_EQ((*lock)->tryLock().error().kind(), ErrorKind::wouldBlock);

  holder.kill(SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_TRUE((*lock)->tryLock());
}

TEST_F(FileLockProcessTest, WaiterProceedsOnlyAfterTheHolderLetsGo) {
  auto lock = FileSystem::posix().open(lockPath_, kLockOpen);
  ASSERT_TRUE(lock);
  ASSERT_TRUE((*lock)->lock());
  ChildProcess waiter = ChildProcess::inRole("wait-lock", {lockPath_});
  ASSERT_EQ(waiter.readLine(), "waiting\n");
  EXPECT_FALSE(waiter.lineReady());  // still held here: no grant can have come
  ASSERT_TRUE((*lock)->unlock());
  EXPECT_EQ(waiter.readLine(), "acquired\n");
  EXPECT_EQ(waiter.wait(), kAcquired);
}

TEST_F(FileLockProcessTest, ChildDoesNotInheritAHeldLock) {
  // A descriptor leaking into a child would keep the lock alive after the
  // parent lets go; the holder here keeps running while the check is made.
  auto lock = FileSystem::posix().open(lockPath_, kLockOpen);
  ASSERT_TRUE(lock);
  ASSERT_TRUE((*lock)->lock());
  ChildProcess bystander = ChildProcess::inRole("hold-lock", {joinPath(dir_.path(), "other.lock")});
  ASSERT_EQ(bystander.readLine(), "locked\n");
  lock->reset();
  ChildProcess child = ChildProcess::inRole("try-lock", {lockPath_});
  EXPECT_EQ(child.wait(), kAcquired);
  bystander.closeInput();
  EXPECT_EQ(bystander.wait(), kAcquired);
}

}  // namespace
}  // namespace klovi::platform
