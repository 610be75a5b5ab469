// The Recorder object in-process, on a real daemon and a file system that
// fills up: the write failure told once, the finalization that fails, and a
// second stop that does nothing.
#include "klovi/recorder/internal/recorder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/recorder/internal/log_notifier.h"
#include "klovi/testing/pulse_daemon.h"

namespace klovi::recorder {
namespace {

// A stream whose lines a test can wait for.
class Lines : public std::stringbuf {
 public:
  // Blocks until a line containing `text` was written.
  void waitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return seen_.find(text) != std::string::npos; });
  }
  int count(const std::string& text) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (std::size_t at = seen_.find(text); at != std::string::npos;
         at = seen_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

 protected:
  int sync() override {
    std::lock_guard lock(mu_);
    seen_ += str();
    str("");
    changed_.notify_all();
    return 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string seen_;
};

TEST(RecorderTest, AFullDiskIsToldOnceAndTheFinalizationFails) {
  klovi::testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.started());
  ::setenv("HOME", daemon.home().c_str(), 1);  // the client library keeps files there
  auto audio = platform::makePulseAudioSystem(daemon.server(), "klovi-recorder-test");
  platform::FaultInjectingFileSystem fs(platform::FileSystem::posix());
  Lines lines;
  std::ostream err(&lines);
  Log log(platform::Clock::real(), err);
  LogNotifier notifier(log);
  const std::string path = daemon.dir() + "/full.m4a";
  {
    Recorder recorder({fs, *audio, platform::Clock::real(), log, notifier}, path, true, true,
                      std::nullopt);
    ASSERT_TRUE(recorder.setup());
    ASSERT_TRUE(recorder.start());
    const std::string tone = klovi::testing::makeTone(daemon.dir() + "/tone.wav", 4, 440);
    daemon.play("speakers", tone);
    daemon.play("microphone", tone);
    fs.failAlways(platform::FaultInjectingFileSystem::Op::write, ENOSPC);
    lines.waitFor(
        "user notify: Disk full. Audio may be lost. Free up space and stop the "
        "recording.\n");

    std::promise<void> finished;
    recorder.stop([&] { finished.set_value(); });
    finished.get_future().wait();
    recorder.stop([] { ADD_FAILURE() << "a second stop must not complete"; });
  }
  EXPECT_EQ(lines.count("user notify: "), 1);
  EXPECT_EQ(lines.count("notify: Disk full — Audio may be lost. Free up space and stop the "
                        "recording. (sound Basso)"),
            1);
  EXPECT_EQ(lines.count("stopping\n"), 1);
  EXPECT_EQ(lines.count("stats: ioproc="), 1);
  EXPECT_EQ(lines.count("finalizing\n"), 1);
  EXPECT_EQ(lines.count("writer failed: status=3 "), 1);
  EXPECT_EQ(lines.count("finalize-failed full.m4a pid=" + std::to_string(::getpid()) + ".\n"), 1);
  EXPECT_EQ(lines.count("finalize-ok"), 0);
  // Refusals go on being counted, and logged by the repeated-failure rule.
  EXPECT_GE(lines.count("system append failed: injected fault: No space left on device"), 10);
  EXPECT_GE(lines.count("mic append failed: "), 1);
  EXPECT_EQ(lines.count("mic writer error: posix 28: "), 1);
}

}  // namespace
}  // namespace klovi::recorder
