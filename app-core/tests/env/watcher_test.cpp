// The watchers against a second real process that changes the watched
// files and folders: the test binary again, in the "file-hand" role, which
// performs one change per command line and answers "ok" once it is done.
// By then the kernel has queued every event of the change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "klovi/app/env/directory_watcher.h"
#include "klovi/app/env/ledger_watcher.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using klovi::testing::ChildProcess;
using testing::drainEvents;
using testing::SignalWaiter;

// Commands: "create P" (an empty file), "append P", "replace P" (a new file
// renamed over P), "delete P", "rmtree P", "mkdir P".
int fileHand(const std::vector<std::string>&) {
  namespace fs = std::filesystem;
  std::string line;
  while (std::getline(std::cin, line)) {
    // Splits at the first space only, so the path itself may contain spaces.
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string path = line.substr(space + 1);
    std::error_code ec;
    if (verb == "create") {
      std::FILE* f = std::fopen(path.c_str(), "w");
      // Leaving the loop ends the process without an "ok", so the waiting test fails on its next
      // read. The code tells why: 2 for a file that can't be opened, 3 for an unknown verb, 4 for
      // a failed filesystem call.
      if (f == nullptr) return 2;
      std::fclose(f);
    } else if (verb == "append") {
      std::FILE* f = std::fopen(path.c_str(), "a");
      if (f == nullptr) return 2;
      std::fputs("{\"v\":1}\n", f);
      std::fclose(f);
    } else if (verb == "replace") {
      // The temporary file lies in the same folder, so the rename replaces the target in one step.
      // Its own events reach a watcher of that folder too and must not add a report.
      const std::string temp = path + ".tmp";
      std::FILE* f = std::fopen(temp.c_str(), "w");
      if (f == nullptr) return 2;
      std::fputs("{\"v\":2}\n", f);
      std::fclose(f);
      fs::rename(temp, path, ec);
    } else if (verb == "delete") {
      fs::remove(path, ec);
    } else if (verb == "rmtree") {
      fs::remove_all(path, ec);
    } else if (verb == "mkdir") {
      fs::create_directories(path, ec);
    } else {
      return 3;
    }
    if (ec) return 4;
    // std::endl flushes. Output to a pipe is buffered, and without the flush the test would wait
    // for an answer that never leaves this process.
    std::cout << "ok" << std::endl;
  }
  return 0;
}

// The initialiser runs before main, so the role is already registered when this binary is started
// again as the child.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({{"file-hand", fileHand}});

class WatcherTest : public ::testing::Test {
 protected:
  // Has the other process make one change, and waits until it is made.
  void hand(const std::string& command) {
    ASSERT_TRUE(hand_.send(command + "\n"));
    ASSERT_EQ(hand_.readLine(), "ok\n") << command;
  }
  std::uint32_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own, which is counted too. It adds the same one to
    // each call, so two results can still be compared.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  ChildProcess hand_ = ChildProcess::inRole("file-hand", {});
};

TEST_F(WatcherTest, LedgerWatcherReportsCreationAppendsReplacementAndDeletion) {
  const std::string state = dir_ / "state";
  const std::string ledger = state + "/usage.jsonl";
  auto watcher = LedgerWatcher::stateDir(state, fs_);
  EXPECT_EQ(modeOf(state), 0700u);
  // With no ledger yet, the watcher has only the folder to go by; the file gets its own watch once
  // it is created.
  EXPECT_FALSE(watcher->watchingFile());
  SignalWaiter changes(watcher.get(), &LedgerWatcher::changed);

  // Each step: one change by the other process, exactly one report.
  const auto step = [&](const std::string& command, bool watchingFileAfter) {
    hand(command + " " + ledger);
    ASSERT_TRUE(changes.waitForNext()) << command;
    // The child answered "ok", so the events of this change are already queued. Draining them
    // brings out any second report without a timed wait.
    const int seen = changes.count();
    drainEvents();
    EXPECT_EQ(changes.count(), seen) << "a second report after " << command;
    EXPECT_EQ(watcher->watchingFile(), watchingFileAfter) << command;
  };
  step("create", true);
  step("append", true);
  step("append", true);
  step("replace", true);
  step("append", true);  // the watch moved to the new file
  step("delete", false);
  step("create", true);
  step("append", true);
  // Eight steps with one report each.
  EXPECT_EQ(changes.count(), 8);
}

TEST_F(WatcherTest, LedgerWatcherIgnoresOtherFilesOfItsFolder) {
  const std::string state = dir_ / "state";
  auto watcher = LedgerWatcher::stateDir(state, fs_);
  SignalWaiter changes(watcher.get(), &LedgerWatcher::changed);
  // The changes to the other file come first and the ledger is created last. Its report shows that
  // the earlier events have been handled, and a count of 1 shows that they caused none.
  hand("create " + state + "/other.json");
  hand("append " + state + "/other.json");
  hand("create " + state + "/usage.jsonl");
  ASSERT_TRUE(changes.waitForNext());
  drainEvents();
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(WatcherTest, LedgerWatcherRemakesItsRemovedFolderAndKeepsWaitingForTheFile) {
  const std::string state = dir_ / "state";
  auto watcher = LedgerWatcher::stateDir(state, fs_);
  SignalWaiter changes(watcher.get(), &LedgerWatcher::changed);
  hand("rmtree " + state);
  ASSERT_TRUE(changes.waitForNext());
  EXPECT_EQ(modeOf(state), 0700u);
  EXPECT_FALSE(watcher->watchingFile());
  // The child's fopen doesn't create folders, so this succeeds only because the watcher has put
  // the folder back.
  hand("create " + state + "/usage.jsonl");
  ASSERT_TRUE(changes.waitForNext());
  EXPECT_TRUE(watcher->watchingFile());
}

TEST_F(WatcherTest, LedgerWatcherOnAnExistingFileStartsOnTheFile) {
  const std::string folder = dir_ / "delivery";
  hand("mkdir " + folder);
  hand("create " + folder + "/receipts.jsonl");
  // Unlike stateDir, this form with `false` leaves a missing folder missing, as the next test
  // shows, so the child makes the folder first.
  LedgerWatcher watcher(folder, "receipts.jsonl", false, fs_);
  EXPECT_TRUE(watcher.watchingFile());
  SignalWaiter changes(&watcher, &LedgerWatcher::changed);
  hand("append " + folder + "/receipts.jsonl");
  ASSERT_TRUE(changes.waitForNext());
}

TEST_F(WatcherTest, LedgerWatcherWithoutItsFolderWatchesNothing) {
  LedgerWatcher watcher(dir_ / "missing", "usage.jsonl", false, fs_);
  EXPECT_FALSE(watcher.watchingFile());
  struct stat st {};
  EXPECT_NE(::stat((dir_ / "missing").c_str(), &st), 0);
}

TEST_F(WatcherTest, DeletedWatchedFolderComesBackOwnerOnlyAndWatched) {
  // Neither level exists yet; the watcher creates both.
  const std::string runs = dir_ / "state/runs";
  DirectoryWatcher watcher(runs, fs_);
  ASSERT_TRUE(watcher.isWatching());
  EXPECT_EQ(modeOf(runs), 0700u);
  SignalWaiter changes(&watcher, &DirectoryWatcher::changed);

  hand("create " + runs + "/run-1.json");
  ASSERT_TRUE(changes.waitForNext());
  hand("append " + runs + "/run-1.json");  // content, not an entry: no report
  hand("rmtree " + runs);
  // The first report was for run-1.json, so the second has to come from the removal.
  ASSERT_TRUE(changes.waitForTotal(2));
  drainEvents();
  EXPECT_TRUE(watcher.isWatching());
  EXPECT_EQ(modeOf(runs), 0700u);

  // Removing the tree may report more than once, as the entry and then the folder disappear. The
  // count is therefore read after draining, and the next wait is relative to it.
  const int before = changes.count();
  hand("create " + runs + "/run-2.json");
  ASSERT_TRUE(changes.waitForTotal(before + 1));
}

TEST_F(WatcherTest, DirectoryWatcherDoesNotFollowALink) {
  const std::string real = dir_ / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  // The link points to a folder that could be watched, so following it is the only thing being
  // refused.
  ASSERT_EQ(::symlink(real.c_str(), (dir_ / "link").c_str()), 0);
  DirectoryWatcher watcher(dir_ / "link", fs_);
  EXPECT_FALSE(watcher.isWatching());
}

TEST_F(WatcherTest, CancelledAndReleasedWatchersReportNothingAndCloseTheirDescriptors) {
  const std::string state = dir_ / "state";
  {
    // Warms up whatever the event loop allocates once.
    DirectoryWatcher warmUp(state, fs_);
  }
  drainEvents();
  // Taken after the warm-up watcher's events are drained. The pipes to hand_ are already open by
  // now, so they don't disturb the comparison at the end.
  const std::size_t before = openDescriptors();

  auto directory = std::make_unique<DirectoryWatcher>(state, fs_);
  auto ledger = LedgerWatcher::stateDir(state, fs_);
  SignalWaiter directoryChanges(directory.get(), &DirectoryWatcher::changed);
  EXPECT_GT(openDescriptors(), before);

  directory->cancel();
  EXPECT_FALSE(directory->isWatching());
  // This would be reported by a live watcher. One has been cancelled and the other is released
  // before the events are drained, so neither may answer.
  hand("create " + state + "/x");
  ledger.reset();
  drainEvents();
  EXPECT_EQ(directoryChanges.count(), 0);
  directory.reset();
  drainEvents();
  // Back to the starting count: both watchers have given up every descriptor they opened.
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace klovi::app
