// The quick-note lock in a real state folder: its reading rules from
// tables, the bounded reader, release and the recorder line, and real
// processes: a second process contending, two starting at once, and a
// killed owner whose lock is reclaimed and whose orphaned recorder (a
// program named klovi-recorder) is killed, while no other pid is signalled.
#include "klovi/voice/quick_notes/quick_note_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/armed_status_line.h"
#include "klovi/voice/quick_notes/state_files.h"

// Given to posix_spawn so that the children run with this process's environment.
extern char** environ;

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Kind = QuickNoteCaptureError::Kind;

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// Replaces the whole content. The stream is a temporary, so the bytes are written out and the file
// closed before the call returns.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A child process with a pipe on its standard input (closing it tells a
// contender to release) and one on its standard output.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  static Child spawn(const std::vector<std::string>& args) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps one child from inheriting the pipes of another. Otherwise a second child
    // would hold the first one's input open, and closing it here would no longer tell the first to
    // release. The adddup2 copies onto 0 and 1 do not carry the flag, so the child keeps those.
    EXPECT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers but does not change the text; args owns the strings and
    // outlives the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has closed the child's two ends and keeps its own. With no second writer left,
    // reading out ends when the child does, and line() cannot hang on a dead child.
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
  }
  // The first line it writes (empty when it ends without one).
  std::string line() {
    // Blocks until the newline, so a test that reads "held" knows how far the child has got.
    // Reading single bytes leaves whatever follows the line in the pipe.
    std::string text;
    char byte;
    while (::read(out, &byte, 1) == 1 && byte != '\n') text.push_back(byte);
    return text;
  }
  // Closes its input and reaps it; its wait status.
  int finish() {
    // Closing the input ends a contender but not a sleep, which does not read it; a sleeping child
    // has to be killed first, or waitpid blocks until its 600 seconds are up.
    if (in >= 0) ::close(in);
    in = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    return status;
  }
};

class QuickNoteLockTest : public ::testing::Test {
 protected:
  QuickNoteLockTest() : deps_(QuickNoteCaptureDeps::live(platform::ProcessTable::system())) {
    // Every signal the lock sends is seen here before it is passed on.
    auto send = deps_.sendSignal;
    // send is a copy of the live function, taken before the field is replaced. Calling
    // deps_.sendSignal from in here would call this lambda again without end.
    deps_.sendSignal = [this, send](pid_t pid, int sig) {
      signalled_.push_back({pid, sig});
      send(pid, sig);
    };
  }

  std::string lockPath() const { return dir_ / "quicknote.lock"; }
  // A fresh object on each call over the same folder, so what two locks share is the files on
  // disk.
  QuickNoteLock lock(pid_t self = ::getpid()) {
    return QuickNoteLock(dir_.path(), fs_, deps_, self, random_);
  }

  // A running program named klovi-recorder (a copy of sleep), as an
  // orphaned recorder looks in the process table.
  Child fakeRecorder() {
    const std::string program = dir_ / "bin/klovi-recorder";
    if (!fs::exists(program)) {
      fs::create_directories(dir_ / "bin");
      fs::copy_file("/bin/sleep", program);
    }
    // Sleeps for ten minutes unless killed, so the test that starts it has to see to its end.
    return Child::spawn({program, "600"});
  }

  // The dot at the end of the prefix leaves out quicknote.lock itself and matches the temporary
  // names built from it.
  std::vector<std::string> stagingLeftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name.starts_with("quicknote.lock.")) names.push_back(name);
    }
    return names;
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  QuickNoteCaptureDeps deps_;
  platform::SeededRandom random_{7};
  std::vector<std::pair<pid_t, int>> signalled_;
};

TEST(QuickNoteLockContentTest, OwnerAndRecorderFollowTheReadingRules) {
  // Blank lines and spaces round the number are skipped, but the first line with text has to be a
  // plain positive pid. 2147483648 is one past the largest 32-bit value, and a plus sign is
  // refused here, though the ended record's reader takes one.
  const std::pair<const char*, std::optional<pid_t>> owners[] = {
      {"123\n", 123},          {"  123 \t\nrecorder=5\n", 123}, {"\n\n77\n", 77},
      {"0\n", std::nullopt},   {"-5\n", std::nullopt},          {"abc\n", std::nullopt},
      {"", std::nullopt},      {"2147483648\n", std::nullopt},  {"12 3\n", std::nullopt},
      {"+12\n", std::nullopt},
  };
  for (auto [content, pid] : owners) EXPECT_EQ(state_files::lockOwnerPid(content), pid) << content;
  // The first recorder= line decides even when it is empty: the good 42 on the line after it is
  // not used. A space before the key makes it another line altogether.
  const std::pair<const char*, std::optional<pid_t>> recorders[] = {
      {"1\nrecorder=42\n", 42},
      {"1\nrecorder=\nrecorder=42\n", std::nullopt},
      {"1\nrecorder=0\n", std::nullopt},
      {"1\nrecorder=4x\n", std::nullopt},
      {"1\n", std::nullopt},
      {"1\n recorder=42\n", std::nullopt},
  };
  for (auto [content, pid] : recorders) {
    EXPECT_EQ(state_files::lockRecorderPid(content), pid) << content;
  }
}

TEST(QuickNoteLockContentTest, TheNewestReadyLineOfALogNamesTheRecorder) {
  EXPECT_EQ(armed::readyPidInLog("[t] ready, pid=5\nnoise\n[t] ready, pid=9\n\n"), 9);
  // Lines marked [quicknote] do not count even when they are the newest, so the older pid 5 is the
  // answer.
  EXPECT_EQ(armed::readyPidInLog("[t] ready, pid=5\n[quicknote] ready, pid=9\n"), 5);
  // A ready line with an unusable pid is passed over for an older one, unlike the recorder line of
  // a lock, where the first one settles it.
  EXPECT_EQ(armed::readyPidInLog("ready, pid=5\nready, pid=0\n"), 5);
  EXPECT_EQ(armed::readyPidInLog(""), std::nullopt);
  EXPECT_EQ(armed::readyPidInLog("[quicknote] ready, pid=9"), std::nullopt);
}

TEST_F(QuickNoteLockTest, TheBoundedReaderCutsLongFilesAndRefusesWhatIsNotARegularFile) {
  writeFile(dir_ / "long", std::string(5000, 'a'));
  // Reading stops at 4096 bytes and the rest is dropped without an error.
  EXPECT_EQ(state_files::readBounded(fs_, dir_ / "long"), std::string(4096, 'a'));
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(state_files::readBounded(fs_, dir_ / "folder").error().error, EINVAL);
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(state_files::readBounded(fs_, dir_ / "pipe").error().error,
            EINVAL);  // without blocking
  fs::create_symlink(dir_ / "long", dir_ / "link");
  // The link leads to a regular file and is refused all the same, with the error the system gives
  // for an open that must not follow links.
  EXPECT_EQ(state_files::readBounded(fs_, dir_ / "link").error().error, ELOOP);
  // A file that is not there has an answer of its own, so a caller can tell it from one that
  // exists but cannot be read.
  EXPECT_TRUE(state_files::readBounded(fs_, dir_ / "none").error().missing());
}

TEST_F(QuickNoteLockTest, AppendedLogLinesAreSingleLines) {
  const std::string log = dir_ / "quicknote-capture.log";
  // Each carriage return or newline turns into one space, which is why two stand after "one". The
  // log is searched line by line for ready lines, so a break inside a message could pass for a
  // line of its own.
  state_files::appendToLog(fs_, log, "[quicknote] one\r\ntwo\nthree");
  state_files::appendToLog(fs_, log, "four");
  EXPECT_EQ(readAll(log), "[quicknote] one  two three\nfour\n");
}

TEST_F(QuickNoteLockTest, RecordingStateNamesTheMeetingByItsFirstPidLine) {
  EXPECT_EQ(state_files::recordingStatePid(fs_, dir_.path()), std::nullopt);
  writeFile(dir_ / "recording-state", "started=1\npid=321\npid=9\n");
  EXPECT_EQ(state_files::recordingStatePid(fs_, dir_.path()), 321);
  // A first pid line that does not parse ends the search; the 9 below it is not taken instead.
  writeFile(dir_ / "recording-state", "pid=x\npid=9\n");
  EXPECT_EQ(state_files::recordingStatePid(fs_, dir_.path()), std::nullopt);
}

TEST_F(QuickNoteLockTest, TakeRecordAndReleaseLeaveNothingBehind) {
  QuickNoteLock mine = lock();
  ASSERT_TRUE(mine.acquire());
  EXPECT_EQ(readAll(lockPath()), std::to_string(::getpid()) + "\n");
  // The owner named in the file is this very process, so even the same object cannot take the lock
  // twice.
  EXPECT_EQ(mine.acquire().error().kind, Kind::quickNoteInProgress);  // we are alive
  EXPECT_EQ(mine.recordRecorderPid(4242).kind, RecorderPidRecord::Kind::recorded);
  // The recorder line goes in after the owner line, which must stay first because it says whose
  // lock this is.
  EXPECT_EQ(readAll(lockPath()), std::to_string(::getpid()) + "\nrecorder=4242\n");
  mine.release();
  EXPECT_FALSE(fs::exists(lockPath()));
  EXPECT_EQ(mine.recordRecorderPid(4242).kind, RecorderPidRecord::Kind::lockGone);
  EXPECT_TRUE(stagingLeftovers().empty());
  EXPECT_TRUE(signalled_.empty());
}

TEST_F(QuickNoteLockTest, AnotherOwnersLockIsNeitherReleasedNorWrittenTo) {
  const std::string theirs = std::to_string(::getppid()) + "\n";  // a live process, not us
  writeFile(lockPath(), theirs);
  QuickNoteLock mine = lock();
  EXPECT_EQ(mine.acquire().error(), QuickNoteCaptureError::of(Kind::quickNoteInProgress));
  EXPECT_EQ(mine.acquire().error().description(), "Another quick note capture is already running.");
  // A lock that belongs to someone else gives the same answer as no lock at all: in both cases
  // ours is gone.
  EXPECT_EQ(mine.recordRecorderPid(5).kind, RecorderPidRecord::Kind::lockGone);
  // release compares the owner first and leaves the file alone when it names another process.
  mine.release();
  EXPECT_EQ(readAll(lockPath()), theirs);
  EXPECT_TRUE(stagingLeftovers().empty());
}

TEST_F(QuickNoteLockTest, RecordingIntoALinkOrAFolderFails) {
  QuickNoteLock mine = lock();
  // The target names our own pid, so the owner check would pass if the link were followed. The
  // failure therefore comes from the link itself.
  writeFile(dir_ / "elsewhere", std::to_string(::getpid()) + "\n");
  fs::create_symlink(dir_ / "elsewhere", lockPath());
  const RecorderPidRecord linked = mine.recordRecorderPid(5);
  EXPECT_EQ(linked.kind, RecorderPidRecord::Kind::failed);
  EXPECT_EQ(linked.reason, std::strerror(ELOOP));
  fs::remove(lockPath());
  fs::create_directory(lockPath());
  // A folder does not open for writing: the system's text.
  EXPECT_EQ(mine.recordRecorderPid(5).kind, RecorderPidRecord::Kind::failed);
  fs::remove(lockPath());
  ASSERT_EQ(::mkfifo(lockPath().c_str(), 0600), 0);
  // The reason here is the lock's own wording and not a text from the system, as it was for the
  // link.
  EXPECT_EQ(mine.recordRecorderPid(5),
            (RecorderPidRecord{RecorderPidRecord::Kind::failed, "lock is not a regular file"}));
}

TEST_F(QuickNoteLockTest, AnUnreadableLockIsLeftInPlace) {
  // A folder cannot be read as a lock, so there is no telling whether its owner is alive. acquire
  // then reports it and does not reclaim it.
  fs::create_directory(lockPath());
  const auto refused = lock().acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::lockUnavailable);
  EXPECT_EQ(refused.error().message,
            "lock exists but could not be read: " + std::string(std::strerror(EINVAL)));
  EXPECT_TRUE(fs::is_directory(lockPath()));
}

TEST_F(QuickNoteLockTest, AStateFolderThatCannotHoldTheLockSaysWhy) {
  QuickNoteLock nowhere("/nonexistent-klovi-state", fs_, deps_, ::getpid(), random_);
  const auto refused = nowhere.acquire();
  ASSERT_FALSE(refused);
  // The error carries the full path of the lock and the system's text, ENOENT for a folder that
  // does not exist.
  EXPECT_EQ(refused.error(), QuickNoteCaptureError::lockUnavailable(
                                 "/nonexistent-klovi-state/quicknote.lock", std::strerror(ENOENT)));
}

TEST_F(QuickNoteLockTest, AStaleLockNamingNoOwnerIsReclaimedWithoutSignals) {
  // An empty file, a pid of 0 and a first line that is no number all name no owner, so no live
  // process can be holding the lock.
  for (const char* content : {"", "0\n", "garbage\nrecorder=1\n"}) {
    writeFile(lockPath(), content);
    QuickNoteLock mine = lock();
    ASSERT_TRUE(mine.acquire()) << content;
    EXPECT_EQ(readAll(lockPath()), std::to_string(::getpid()) + "\n");
    mine.release();
  }
  // pid 1 is named by the last one, but is not klovi-recorder.
  EXPECT_TRUE(signalled_.empty());
  EXPECT_TRUE(stagingLeftovers().empty());
}

TEST_F(QuickNoteLockTest, ASecondProcessIsRefusedWhileTheFirstHoldsIt) {
  // The contender prints "held" once it has the lock, or else the number of the error kind, and
  // releases when its input closes.
  Child first = Child::spawn({KLOVI_LOCK_CONTENDER, dir_.path()});
  // Waiting for this line makes sure the lock is taken before the second process tries.
  ASSERT_EQ(first.line(), "held");
  Child second = Child::spawn({KLOVI_LOCK_CONTENDER, dir_.path()});
  EXPECT_EQ(second.line(), std::to_string(static_cast<int>(Kind::quickNoteInProgress)));
  EXPECT_EQ(lock().acquire().error().kind, Kind::quickNoteInProgress);
  second.finish();
  EXPECT_EQ(readAll(lockPath()), std::to_string(first.pid) + "\n");
  // Closing the input makes the first process release the lock and end by itself, so its status is
  // 0.
  EXPECT_EQ(first.finish(), 0);
  EXPECT_FALSE(fs::exists(lockPath()));  // released by its owner
  EXPECT_TRUE(lock().acquire());
}

TEST_F(QuickNoteLockTest, TwoProcessesStartingAtOnceHaveOneWinner) {
  // A stale lock to reclaim makes both race through the rename as well.
  writeFile(lockPath(), "0\n");
  Child a = Child::spawn({KLOVI_LOCK_CONTENDER, dir_.path()});
  Child b = Child::spawn({KLOVI_LOCK_CONTENDER, dir_.path()});
  // The winner holds the lock until its input is closed further down, so the loser cannot get it
  // late and the two lines can be read in either order.
  const std::string answers[] = {a.line(), b.line()};
  const std::string refused = std::to_string(static_cast<int>(Kind::quickNoteInProgress));
  EXPECT_EQ((answers[0] == "held") + (answers[1] == "held"), 1) << answers[0] << " " << answers[1];
  // The loser must say that a capture is in progress; a file error from losing the race over the
  // rename would not do.
  EXPECT_TRUE(answers[0] == refused || answers[1] == refused);
  const pid_t winner = answers[0] == "held" ? a.pid : b.pid;
  EXPECT_EQ(readAll(lockPath()), std::to_string(winner) + "\n");
  a.finish();
  b.finish();
  EXPECT_TRUE(stagingLeftovers().empty());
}

// The worst moment for a second start: the first has created its lock but
// not yet written its owner line. The second must find a lock with an
// owner, never an empty one it would take for stale and take over.
TEST_F(QuickNoteLockTest, ASecondStartWhileTheFirstCreatesTheLockDoesNotTakeItToo) {
  // Runs a callback straight after the lock file, or a temporary one named after it, has been
  // created, and before the caller gets the file and can write to it.
  struct SecondStartOnCreate final : platform::FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::function<void()> onCreate;
    std::expected<std::unique_ptr<platform::File>, platform::Error> open(
        const std::string& path, const platform::OpenOptions& options) override {
      auto file = FileSystemWrapper::open(path, options);
      if (file && options.exclusive && path.find("quicknote.lock") != std::string::npos &&
          onCreate) {
        // The callback is cleared before it is called, so it runs for the first creation alone.
        std::exchange(onCreate, nullptr)();
      }
      return file;
    }
  };
  // A live process lends its pid to the second lock. With a dead pid the first start could rightly
  // take the second's lock for stale, and the test would prove nothing.
  Child other = Child::spawn({"/bin/sleep", "600"});
  QuickNoteLock second(dir_.path(), fs_, deps_, other.pid, random_);
  std::optional<std::expected<void, QuickNoteCaptureError>> secondResult;
  SecondStartOnCreate racing(fs_);
  // Runs inside first.acquire() on the same thread, so the order of events is the same on every
  // run.
  racing.onCreate = [&] { secondResult = second.acquire(); };
  QuickNoteLock first(dir_.path(), racing, deps_, ::getpid(), random_);
  const auto firstResult = first.acquire();
  // If the callback did not run, the two starts did not overlap and the checks below would mean
  // little.
  ASSERT_TRUE(secondResult.has_value());
  EXPECT_EQ(firstResult.has_value() + secondResult->has_value(), 1);
  // Either start may win; what counts is that there is one winner and that the file names it.
  const pid_t owner = firstResult ? ::getpid() : other.pid;
  EXPECT_EQ(readAll(lockPath()), std::to_string(owner) + "\n");
  EXPECT_TRUE(stagingLeftovers().empty());
  ::kill(other.pid, SIGKILL);
  other.finish();
}

TEST_F(QuickNoteLockTest, AKilledOwnersLockIsReclaimedAndItsOrphanKilled) {
  // Started before the owner because its pid has to go into both the log and the owner's lock.
  Child orphan = fakeRecorder();
  Child bystander = Child::spawn({"/bin/sleep", "600"});
  // The log's ready line names the orphan too; a pid named twice is
  // signalled once. The bystander, named by an older line, is not touched.
  state_files::appendToLog(fs_, dir_ / "quicknote-capture.log",
                           "ready, pid=" + std::to_string(bystander.pid));
  state_files::appendToLog(fs_, dir_ / "quicknote-capture.log",
                           "[t] ready, pid=" + std::to_string(orphan.pid));
  // The third argument is the recorder pid that the contender writes into its lock.
  Child owner = Child::spawn({KLOVI_LOCK_CONTENDER, dir_.path(), std::to_string(orphan.pid)});
  ASSERT_EQ(owner.line(), "held");
  // The dead owner's lock, with its recorder line, stays until reclaimed.
  EXPECT_EQ(readAll(lockPath()),
            std::to_string(owner.pid) + "\nrecorder=" + std::to_string(orphan.pid) + "\n");
  // SIGKILL leaves the owner no chance to release, so its lock stays behind.
  ASSERT_EQ(::kill(owner.pid, SIGKILL), 0);
  int ownerStatus = 0;
  // Reaped before the lock is tried: a killed child that nobody has waited for still holds its pid
  // and could pass for a live owner.
  ASSERT_EQ(::waitpid(owner.pid, &ownerStatus, 0), owner.pid);
  ::close(owner.in);
  ::close(owner.out);

  QuickNoteLock mine = lock();
  ASSERT_TRUE(mine.acquire());
  EXPECT_EQ(readAll(lockPath()), std::to_string(::getpid()) + "\n");
  int orphanStatus = 0;
  // The orphan is a child of this test, so waiting for it shows which signal ended it.
  ASSERT_EQ(::waitpid(orphan.pid, &orphanStatus, 0), orphan.pid);
  EXPECT_TRUE(WIFSIGNALED(orphanStatus));
  EXPECT_EQ(WTERMSIG(orphanStatus), SIGKILL);
  // The lock and the log both name the orphan, yet one signal is sent, and the list holds no other
  // pid.
  EXPECT_EQ(signalled_, (std::vector<std::pair<pid_t, int>>{{orphan.pid, SIGKILL}}));
  EXPECT_EQ(::kill(bystander.pid, 0), 0);  // still running
  ::kill(bystander.pid, SIGKILL);
  bystander.finish();
  ::close(orphan.in);
  ::close(orphan.out);
  EXPECT_TRUE(stagingLeftovers().empty());
  mine.release();
}

TEST_F(QuickNoteLockTest, RestoringNeverReplacesANewerLock) {
  QuickNoteLock mine = lock();
  // Stands for a lock that was moved aside as stale and has to go back.
  const std::string staged = lockPath() + ".stale-X";
  writeFile(staged, "old\n");
  writeFile(lockPath(), "new\n");
  // The name is taken, so both files stay as they are. A plain rename would replace the newer lock
  // and leave two processes each believing they own it.
  mine.restoreWithoutClobbering(staged);
  EXPECT_EQ(readAll(lockPath()), "new\n");
  EXPECT_EQ(readAll(staged), "old\n");
  fs::remove(lockPath());
  // With the name free the staged file moves back, and its temporary name is gone afterwards.
  mine.restoreWithoutClobbering(staged);
  EXPECT_EQ(readAll(lockPath()), "old\n");
  EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace klovi::voice
