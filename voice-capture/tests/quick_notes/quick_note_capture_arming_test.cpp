// The armed recorder's lifecycle over scripted processes: the re-arm
// back-off on a manual clock (every arm fails, the launcher exiting
// non-zero: the waits must grow 2, 4, 8 ... up to 60 s and stay there), and
// a start whose armed recorder releases itself on "go", played on the real
// FIFOs, falling back to a cold launch, and a wake during a capture, which
// arms nothing until the capture ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/random.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_activity_record.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"
#include "wait_recorder.h"

namespace klovi::voice {
namespace {

using testing::WaitRecorder;

TEST(QuickNoteArmingTest, FailedArmsBackOffTwoFourEightUpToSixtySeconds) {
  klovi::testing::TempDir temp;
  const std::string recorder = temp / "klovi-recorder";
  std::ofstream(recorder) << "#!/bin/sh\n";
  std::filesystem::create_directories(temp / "tmp");

  std::mutex mu;
  int opens = 0;
  QuickNoteCaptureDeps deps;
  deps.runOpen = [&](const std::vector<std::string>& words) {
    std::lock_guard guard(mu);
    ++opens;
    EXPECT_EQ(words.at(0), "-n");
    EXPECT_NE(std::find(words.begin(), words.end(), "--armed"), words.end());
    return 1;
  };
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [](pid_t) { return false; };
  deps.looksLikeRecorder = [](pid_t) { return false; };
  deps.sendSignal = [](pid_t, int) { ADD_FAILURE() << "no process to signal"; };
  deps.processStartedAt = [](pid_t) { return std::nullopt; };

  platform::ManualClock manual;
  WaitRecorder clock(manual);
  {
    QuickNoteCapture capture(
        temp / "state", recorder, temp / "tmp", deps, {},
        {platform::FileSystem::posix(), clock, platform::Random::kernel(), ::getpid()});
    capture.setArmingEnabled(true);
    const std::vector<long> want = {2, 4, 8, 16, 32, 60, 60, 60};
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto waits = clock.awaitWaits(i + 1);
      ASSERT_EQ(waits[i], want[i]) << "wait " << i;
      manual.awaitWaiters(1);
      manual.advance(std::chrono::seconds(want[i]));
    }
    clock.awaitWaits(want.size() + 1);
    std::lock_guard guard(mu);
    EXPECT_EQ(opens, static_cast<int>(want.size()) + 1);
    // Every failed arm took its folder with it.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "tmp"));
  }
}

std::string wordAfter(const std::vector<std::string>& words, const std::string& flag) {
  auto it = std::find(words.begin(), words.end(), flag);
  return it != words.end() && it + 1 != words.end() ? *(it + 1) : std::string();
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QuickNoteArmingTest, ArmedRecorderThatReleasesItselfOnGoFallsBackToAColdLaunch) {
  klovi::testing::TempDir temp;
  const std::string recorder = temp / "klovi-recorder";
  std::ofstream(recorder) << "#!/bin/sh\n";
  std::filesystem::create_directories(temp / "tmp");
  constexpr pid_t kArmed = 4242, kCold = 4343;
  std::atomic<bool> armedGone{false}, coldGone{false};
  std::vector<std::jthread> recorderSides;
  std::vector<std::pair<pid_t, int>> signalled;
  std::mutex mu;

  QuickNoteCaptureDeps deps;
  deps.runOpen = [&](const std::vector<std::string>& words) {
    const std::string status = wordAfter(words, "--status-fifo");
    if (status.empty()) {
      // Cold: the recorder reports ready in its log.
      std::ofstream(wordAfter(words, "--log"), std::ios::app) << "ready, pid=" << kCold << "\n";
      return 0;
    }
    // Armed: the recorder's end of the pipes, as klovi-recorder plays it.
    const std::string go = wordAfter(words, "--go-fifo");
    recorderSides.emplace_back([&, status, go] {
      const int out = ::open(status.c_str(), O_WRONLY);
      const std::string armed = "armed, pid=" + std::to_string(kArmed) + "\n";
      EXPECT_EQ(::write(out, armed.data(), armed.size()), static_cast<ssize_t>(armed.size()));
      const int in = ::open(go.c_str(), O_RDONLY);
      char word[3] = {};
      EXPECT_EQ(::read(in, word, 3), 3);
      EXPECT_EQ(std::string(word, 3), "go\n");
      const std::string released = "released bad-line\n";
      EXPECT_EQ(::write(out, released.data(), released.size()),
                static_cast<ssize_t>(released.size()));
      armedGone = true;
      ::close(in);
      ::close(out);
    });
    return 0;
  };
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [&](pid_t pid) { return pid == kArmed ? !armedGone : !coldGone; };
  deps.looksLikeRecorder = [&](pid_t pid) { return deps.processAlive(pid); };
  deps.sendSignal = [&](pid_t pid, int sig) {
    std::lock_guard guard(mu);
    signalled.emplace_back(pid, sig);
    if (pid == kCold) coldGone = true;
  };
  deps.processStartedAt = [&](pid_t pid) -> std::optional<double> {
    if (!deps.processAlive(pid)) return std::nullopt;
    return pid == kArmed ? 100.0 : 200.0;
  };

  const std::string state = temp / "state";
  QuickNoteCapture capture(state, recorder, temp / "tmp", deps, {},
                           {platform::FileSystem::posix(), platform::Clock::real(),
                            platform::Random::kernel(), ::getpid()});
  capture.setArmingEnabled(true);
  for (int i = 0; i < 3000 && !capture.armedSnapshot().armed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the arming task's handshake
  }
  ASSERT_TRUE(capture.armedSnapshot().armed);
  const std::string armedFolder = capture.armedSnapshot().armed->tempDir.string();

  auto lease = capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote);
  ASSERT_TRUE(lease) << lease.error().description();
  EXPECT_EQ(capture.lastStartPath(), QuickNoteCapture::StartPath::cold);
  // The cold launch began a fresh capture log: only its own lines are left.
  const std::string log = readText(state + "/quicknote-capture.log");
  EXPECT_NE(log.find("[quicknote] started via cold launch in "), std::string::npos) << log;
  EXPECT_EQ(log.find("started via armed recorder"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(armedFolder));  // released with its recorder
  EXPECT_EQ(readText(state + "/quicknote.lock"),
            std::to_string(::getpid()) + "\nrecorder=" + std::to_string(kCold) + "\n");

  capture.setArmingEnabled(false);  // the cancel then arms nothing new
  EXPECT_TRUE(capture.cancel());
  std::lock_guard guard(mu);
  // The armed recorder left on its own: it was never signalled.
  EXPECT_EQ(signalled, (std::vector<std::pair<pid_t, int>>{{kCold, SIGTERM}}));
}

// The threads of this process right now.
std::size_t threadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(QuickNoteArmingTest, AWakeDuringACaptureArmsNothingUntilTheCaptureEnds) {
  klovi::testing::TempDir temp;
  const std::string recorder = temp / "klovi-recorder";
  std::ofstream(recorder) << "#!/bin/sh\n";
  std::filesystem::create_directories(temp / "tmp");
  constexpr pid_t kCold = 4343;
  std::mutex mu;
  int armedOpens = 0;
  bool coldGone = false;
  std::string coldLog, coldAudio;

  QuickNoteCaptureDeps deps;
  deps.runOpen = [&](const std::vector<std::string>& words) {
    std::lock_guard guard(mu);
    if (std::find(words.begin(), words.end(), "--armed") != words.end()) {
      ++armedOpens;
      return 1;  // every arm fails, and leaves a back-off wait behind
    }
    coldLog = wordAfter(words, "--log");
    coldAudio = wordAfter(words, "--output");
    std::ofstream(coldLog, std::ios::app) << "ready, pid=" << kCold << "\n";
    return 0;
  };
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [&](pid_t pid) {
    std::lock_guard guard(mu);
    return pid == kCold && !coldGone;
  };
  deps.looksLikeRecorder = [&](pid_t pid) { return deps.processAlive(pid); };
  deps.sendSignal = [&](pid_t pid, int sig) {
    std::lock_guard guard(mu);
    if (pid != kCold || sig != SIGTERM) return;
    // The recorder finalizes its file and ends.
    std::ofstream(coldLog, std::ios::app)
        << "finalize-ok " << std::filesystem::path(coldAudio).filename().string()
        << " pid=" << kCold << ".\n";
    coldGone = true;
  };
  deps.processStartedAt = [&](pid_t pid) -> std::optional<double> {
    if (!deps.processAlive(pid)) return std::nullopt;
    return 200.0;
  };

  platform::ManualClock manual;
  WaitRecorder clock(manual);
  const std::size_t threadsBefore = threadCount();
  QuickNoteCapture capture(
      temp / "state", recorder, temp / "tmp", deps, {},
      {platform::FileSystem::posix(), clock, platform::Random::kernel(), ::getpid()});
  capture.setArmingEnabled(true);
  EXPECT_EQ(clock.awaitWaits(1), std::vector<long>{2});  // the first arm failed
  ASSERT_TRUE(capture.start(nullptr, QuickNoteActivityRecord::Kind::quickNote));
  EXPECT_EQ(capture.lastStartPath(), QuickNoteCapture::StartPath::cold);

  capture.rearmAfterWake();
  // The wake ends the pending back-off and asks for an arm at once, which
  // the running capture refuses. Once every task of the capture object has
  // ended, nothing was launched and nothing waits to launch.
  for (int i = 0; i < 3000 && threadCount() > threadsBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the tasks' ending
  }
  ASSERT_EQ(threadCount(), threadsBefore);
  {
    std::lock_guard guard(mu);
    EXPECT_EQ(armedOpens, 1);
  }
  EXPECT_EQ(manual.waiters(), 0u);
  EXPECT_FALSE(capture.armedSnapshot().armed);
  EXPECT_FALSE(capture.armedSnapshot().armInFlight);

  auto finished = capture.stop();
  ASSERT_TRUE(finished) << finished.error().description();
  // The end of the capture arms; the wake began the back-off anew, so the
  // failed arm waits 2 s again, not 4.
  EXPECT_EQ(clock.awaitWaits(2), (std::vector<long>{2, 2}));
  std::lock_guard guard(mu);
  EXPECT_EQ(armedOpens, 2);
}

TEST(QuickNoteArmingTest, IdleArmedRecorderIsRecycledOnceAtItsMaximumAge) {
  klovi::testing::TempDir temp;
  const std::string recorder = temp / "klovi-recorder";
  std::ofstream(recorder) << "#!/bin/sh\n";
  std::filesystem::create_directories(temp / "tmp");
  std::atomic<pid_t> nextPid{5000};
  std::mutex mu;
  std::set<pid_t> gone;
  // Each armed recorder announces itself and waits on its go pipe until the
  // application closes it, then leaves.
  std::vector<std::jthread> recorderSides;

  QuickNoteCaptureDeps deps;
  deps.runOpen = [&](const std::vector<std::string>& words) {
    const pid_t pid = nextPid++;
    recorderSides.emplace_back(
        [&, pid, status = wordAfter(words, "--status-fifo"), go = wordAfter(words, "--go-fifo")] {
          const int out = ::open(status.c_str(), O_WRONLY);
          const std::string armed = "armed, pid=" + std::to_string(pid) + "\n";
          EXPECT_EQ(::write(out, armed.data(), armed.size()), static_cast<ssize_t>(armed.size()));
          const int in = ::open(go.c_str(), O_RDONLY);
          char byte = 0;
          while (::read(in, &byte, 1) > 0) {
          }
          ::close(in);
          ::close(out);
          std::lock_guard guard(mu);
          gone.insert(pid);
        });
    return 0;
  };
  deps.runLsregister = [](const std::string&) { return 0; };
  deps.processAlive = [&](pid_t pid) {
    std::lock_guard guard(mu);
    return gone.count(pid) == 0;
  };
  deps.looksLikeRecorder = [](pid_t) { return true; };
  deps.sendSignal = [](pid_t, int) { ADD_FAILURE() << "an idle recorder is never signalled"; };
  deps.processStartedAt = [](pid_t pid) -> std::optional<double> { return pid; };

  platform::ManualClock clock;
  const std::string state = temp / "state";
  std::filesystem::create_directories(state);
  QuickNoteCapture capture(
      state, recorder, temp / "tmp", deps, {},
      {platform::FileSystem::posix(), clock, platform::Random::kernel(), ::getpid()});
  auto armedPid = [&]() -> pid_t {
    auto snap = capture.armedSnapshot();
    return snap.armed ? snap.armed->pid : 0;
  };
  auto awaitArmed = [&](pid_t pid) {
    for (int i = 0; i < 3000 && armedPid() != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the arming task's handshake
    }
    return armedPid() == pid;
  };
  capture.setArmingEnabled(true);
  ASSERT_TRUE(awaitArmed(5000));
  const std::string firstFolder = capture.armedSnapshot().armed->tempDir.string();

  clock.awaitWaiters(1);  // the recycle timer
  clock.advance(std::chrono::seconds(14399));
  EXPECT_EQ(armedPid(), 5000);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(awaitArmed(5001));
  EXPECT_FALSE(std::filesystem::exists(firstFolder));
  EXPECT_NE(readText(state + "/quicknote-capture.log")
                .find("[quicknote] armed recorder pid=5000 reached armedMaxAge — recycling"),
            std::string::npos)
      << readText(state + "/quicknote-capture.log");
  EXPECT_EQ(nextPid.load(), 5002);  // replaced once
}

}  // namespace
}  // namespace klovi::voice
