/*
 * Checks that withLock runs its body while holding a lock file, hands back what the body gives,
 * and reports a classed error without running the body when the lock cannot be taken. The process
 * tests start this binary again as a second contender and use its one-byte reports, B, F and L, to
 * order the two processes without sleeping. The in-memory tests break one file-system operation at
 * a time, and the disk tests put a symbolic link, a named pipe or an unwritable folder in the
 * lock's way.
 */
#include "klovi/delivery/core/delivery_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/pipe.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

// The second process of the cross-process tests is this test binary started
// again in a child role ("delivery-lock-wait" or "delivery-lock-hold"); it
// acts before gtest runs and exits. It reports on fd 3 and takes orders on
// fd 4.
constexpr int kStatusFd = 3;
constexpr int kOrderFd = 4;

// A write broken off by a signal is repeated; any other error ends the loop and the byte is
// dropped.
void say(char c) {
  while (::write(kStatusFd, &c, 1) < 0 && errno == EINTR) {
  }
}

// Busy means that the try was refused because the lock is held elsewhere; a failed open or another
// lock error reads as not busy. A try that succeeds takes the lock for a moment and gives it up as
// the locals go out of scope, so a caller may lock right after probing.
bool lockIsBusy(const std::string& path) {
  auto probe = platform::FileSystem::posix().open(path, {.read = true, .create = true});
  if (!probe) return false;
  auto tried = (*probe)->tryLock();
  return !tried && tried.error().isWouldBlock();
}

// Proves the first process holds the lock right now, then waits for it.
int waitForLock(const std::vector<std::string>& args) {
  const std::string& path = args.at(0);
  DeliveryLock lock(path, platform::FileSystem::posix());
  // Probed before withLock, whose waiting would hide whether the lock was held on arrival.
  say(lockIsBusy(path) ? 'B' : 'F');
  auto result = lock.withLock([&] {
    // Written under the lock, so the order of lines in the log is the order in which the processes
    // held it.
    std::ofstream(path + ".log", std::ios::app) << "child\n";
    say('L');
  });
  return result ? 0 : 2;
}

// Takes the lock and holds it.
int holdLock(const std::vector<std::string>& args) {
  DeliveryLock lock(args.at(0), platform::FileSystem::posix());
  auto result = lock.withLock([&] {
    // Sent from inside the body, so a parent that has read L knows the lock is already held.
    say('L');
    char order = 0;
    // Blocks until the test kills this process (or closes the pipe).
    while (::read(kOrderFd, &order, 1) < 0 && errno == EINTR) {
    }
  });
  return result ? 0 : 2;
}

// The variable exists for its initializer, which registers the roles before main runs. The names
// must match the "delivery-lock-" prefix plus suffix that startChild builds.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"delivery-lock-wait", waitForLock},
    {"delivery-lock-hold", holdLock},
});

// The pipes come first because the child's descriptors are mapped from them; `process` stays empty
// until startChild fills it.
struct Child {
  klovi::testing::Pipe status;  // the child's reports
  klovi::testing::Pipe orders;  // orders to the child
  std::optional<klovi::testing::ChildProcess> process;

  char next() { return status.readByte(); }
};

// Takes the role's suffix: "wait" starts the role "delivery-lock-wait" with the lock's path as its
// one argument.
void startChild(Child& child, const std::string& role, const std::string& path) {
  using klovi::testing::Stdio;
  child.process.emplace(klovi::testing::ChildProcess::inRole(
      "delivery-lock-" + role, {path},
      {.in = Stdio::discard(),
       .out = Stdio::inherit(),
       .fds = {{child.status.writeFd(), kStatusFd}, {child.orders.readFd(), kOrderFd}}}));
  // The parent gives up its copies of the child's ends. With its own write end still open, it
  // could not see end of file on the status pipe after the child died, and a read would hang.
  child.status.closeWrite();
  child.orders.closeRead();
}

class DeliveryLockProcessTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
  std::string path_ = scratch_ / "state/delivery/.delivery.lock";
};

TEST_F(DeliveryLockProcessTest, SecondProcessWaitsUntilFirstReleases) {
  DeliveryLock lock(path_, platform::FileSystem::posix());
  Child child;
  auto result = lock.withLock([&] {
    // Started from inside the body, so the child meets a held lock. The parent does not leave the
    // body before it has read B, which means that the child's log line can only follow its own.
    startChild(child, "wait", path_);
    EXPECT_EQ(child.next(), 'B') << "the child must find the lock held";
    std::ofstream(path_ + ".log", std::ios::app) << "parent\n";
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(child.next(), 'L');
  EXPECT_EQ(child.process->wait(), 0);
  std::ifstream log(path_ + ".log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "parent\nchild\n");
}

TEST_F(DeliveryLockProcessTest, KilledHolderReleasesLock) {
  Child child;
  startChild(child, "hold", path_);
  ASSERT_EQ(child.next(), 'L');
  EXPECT_TRUE(lockIsBusy(path_));

  // SIGKILL leaves the child no chance to unwind, so the release has to come from the system
  // closing its descriptors.
  child.process->kill(SIGKILL);
  // Death by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(child.process->wait(), 128 + SIGKILL);
  EXPECT_FALSE(lockIsBusy(path_)) << "the lock must die with its holder";
  auto result = DeliveryLock(path_, platform::FileSystem::posix()).withLock([] { return 7; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
}

// In-memory: the lock's contract without processes.
class DeliveryLockTest : public ::testing::Test {
 protected:
  DeliveryLockTest() : faults_(mem_), lock_("/state/delivery/.delivery.lock", faults_) {}

  // Asks mem_ directly, past the fault layer, and without creating the file, so a missing lock
  // file reads as not busy.
  bool busy() {
    platform::FileSystem& fs = mem_;
    auto probe = fs.open(lock_.path(), {.read = true});
    if (!probe) return false;
    auto tried = (*probe)->tryLock();
    return !tried && tried.error().isWouldBlock();
  }

  // Declaration order matters: faults_ wraps mem_ and lock_ uses faults_, and members are
  // initialized in this order.
  platform::MemFileSystem mem_;
  platform::FaultInjectingFileSystem faults_;
  DeliveryLock lock_;
};

TEST_F(DeliveryLockTest, HeldOnlyDuringBodyAndFileLeftEmpty) {
  bool heldInside = false;
  auto result = lock_.withLock([&] {
    heldInside = busy();
    return std::string("done");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "done");
  EXPECT_TRUE(heldInside);
  EXPECT_FALSE(busy());
  // The file outlives the lock, with nothing written to it and access for its owner alone.
  auto status = mem_.stat(lock_.path());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size, 0u);
  EXPECT_EQ(status->mode, 0600u);
}

TEST_F(DeliveryLockTest, BodyErrorPassesThroughAfterRelease) {
  using Result = std::expected<int, DeliveryError>;
  // A body that returns an expected with DeliveryError gives one flat result, not an expected
  // inside an expected.
  Result result = lock_.withLock([&]() -> Result {
    return std::unexpected(DeliveryError(DeliveryErrorClass::timeout, "connector gave up"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::timeout);
  EXPECT_FALSE(busy());
}

TEST_F(DeliveryLockTest, BodyExceptionStillReleases) {
  EXPECT_THROW((void)lock_.withLock([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(busy());
}

// One operation made to fail with `err`, and the exact error that must come of it. `name` becomes
// the test's suffix, so it must be unique and made of letters, digits or underscores.
struct AcquireFailureCase {
  const char* name;
  platform::FaultInjectingFileSystem::Op op;
  int err;
  DeliveryErrorClass errorClass;
  bool retryable;
  std::string message;
};

// gtest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const AcquireFailureCase& c, std::ostream* os) { *os << c.name; }

class DeliveryLockFailureTest : public DeliveryLockTest,
                                public ::testing::WithParamInterface<AcquireFailureCase> {};

TEST_P(DeliveryLockFailureTest, BodyDoesNotRun) {
  const AcquireFailureCase& c = GetParam();
  faults_.failAlways(c.op, c.err);
  bool ran = false;
  auto result = lock_.withLock([&] { ran = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.error().errorClass, c.errorClass);
  EXPECT_EQ(result.error().retryable, c.retryable);
  EXPECT_EQ(result.error().message, c.message);
}

using Op = platform::FaultInjectingFileSystem::Op;
// EACCES and EPERM become permission errors that are not worth retrying; the other failures are io
// and retryable. A failed stat gives no errno in its message, as it is reported like a file of the
// wrong kind. The errno numbers in the texts are those of Linux, such as 37 for ENOLCK.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryLockFailureTest,
    ::testing::Values(
        AcquireFailureCase{"OpenDenied", Op::open, EACCES, DeliveryErrorClass::permission, false,
                           "delivery lock: cannot acquire /state/delivery/.delivery.lock: "
                           "permission denied (errno 13)"},
        AcquireFailureCase{"OpenNotPermitted", Op::open, EPERM, DeliveryErrorClass::permission,
                           false,
                           "delivery lock: cannot acquire /state/delivery/.delivery.lock: "
                           "operation not permitted (errno 1)"},
        AcquireFailureCase{"OpenIo", Op::open, EIO, DeliveryErrorClass::io, true,
                           "delivery lock: cannot acquire /state/delivery/.delivery.lock: "
                           "input/output error (errno 5)"},
        AcquireFailureCase{"StatFails", Op::fileStat, EIO, DeliveryErrorClass::io, true,
                           "delivery lock: /state/delivery/.delivery.lock is not a regular file"},
        AcquireFailureCase{"LockFails", Op::lock, ENOLCK, DeliveryErrorClass::io, true,
                           "delivery lock: cannot lock /state/delivery/.delivery.lock: no locks "
                           "available (errno 37)"}),
    [](const auto& info) { return std::string(info.param.name); });

class DeliveryLockOnDiskTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
};

// The link dangles on purpose: an open that followed it with create set would make the target,
// which the closing lstat would then find.
TEST_F(DeliveryLockOnDiskTest, SymbolicLinkIsRefusedAndTargetNotCreated) {
  const std::string path = scratch_ / ".delivery.lock";
  const std::string target = scratch_ / "target";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto result = DeliveryLock(path, platform::FileSystem::posix()).withLock([] {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::io);
  EXPECT_EQ(result.error().message, "delivery lock: cannot acquire " + path +
                                        ": too many levels of symbolic links (errno 40)");
  struct stat st {};
  EXPECT_NE(::lstat(target.c_str(), &st), 0);
}

// Opening a pipe for one direction normally blocks until the other end is opened, so returning at
// all is part of what is tested.
TEST_F(DeliveryLockOnDiskTest, NamedPipeIsRefusedWithoutBlocking) {
  const std::string path = scratch_ / ".delivery.lock";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto result = DeliveryLock(path, platform::FileSystem::posix()).withLock([] {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::io);
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(result.error().message, "delivery lock: " + path + " is not a regular file");
}

TEST_F(DeliveryLockOnDiskTest, UnwritableFolderIsPermissionError) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root ignores mode bits; the fault-injecting cases cover it";
  const std::string folder = scratch_ / "locked";
  // Mode 0500 lets the owner list and enter the folder but not create the lock file in it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0500), 0);
  auto result =
      DeliveryLock(folder + "/.delivery.lock", platform::FileSystem::posix()).withLock([] {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errorClass, DeliveryErrorClass::permission);
  EXPECT_FALSE(result.error().retryable);
}

}  // namespace
}  // namespace klovi::delivery
