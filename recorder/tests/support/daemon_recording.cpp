/*
 * Starts the recorder program against the fixture's daemon, and later ends it with SIGTERM and
 * loads the file it wrote. Both calls must name the same output.
 */
#include "support/daemon_recording.h"

#include <signal.h>

#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::recorder::testing {

std::unique_ptr<RecorderProcess> DaemonRecordingTest::startRecording(const std::string& output,
                                                                     bool awaitReady) {
  auto recorder = std::make_unique<RecorderProcess>(
      std::vector<std::string>{"--output", at(output), "--log", at("run.log")}, daemon_.env());
  EXPECT_EQ(recorder->outLine(), "pid=" + std::to_string(recorder->pid()));
  // Without this wait the caller gets the process back while it may still be setting up.
  if (awaitReady) {
    EXPECT_NE(recorder->waitForLog("ready, pid="), "");
  }
  return recorder;
}

engine::AudioTracks DaemonRecordingTest::stop(RecorderProcess& recorder,
                                              const std::string& output) {
  recorder.kill(SIGTERM);
  EXPECT_NE(recorder.waitForLog("finalize-ok " + output), "");
  // The log is drained before the wait, so the recorder cannot stall on unread output.
  recorder.readLogToEnd();
  EXPECT_EQ(recorder.wait(), 0);
  auto tracks = engine::AudioTracks::load(platform::FileSystem::posix(), at(output));
  EXPECT_TRUE(tracks) << tracks.error().description();
  // EXPECT does not return, so a failed load must leave here before the tracks are used.
  if (!tracks) return engine::AudioTracks{};
  EXPECT_TRUE(tracks->isMultiTrack);
  return std::move(*tracks);
}

}  // namespace klovi::recorder::testing
