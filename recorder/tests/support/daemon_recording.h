// A test over a real sound server of its own, recording with the built
// klovi-recorder: the daemon, paths in its folder, and a recording started
// and stopped the way the user's stop does it (SIGTERM, then the finished
// file read back through klovi-engine's track reader).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "klovi/testing/pulse_daemon.h"
#include "klovi/transcription/recording_tracks.h"
#include "support/recorder_process.h"

namespace klovi::recorder::testing {

class DaemonRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.started()); }
  std::string at(const std::string& name) const { return daemon_.dir() + "/" + name; }
  // Starts recording to `output` (its log in run.log); with `awaitReady`,
  // returns once the capture runs.
  std::unique_ptr<RecorderProcess> startRecording(const std::string& output,
                                                  bool awaitReady = false);
  // Stops the recording; its tracks, checked to be whole and readable.
  engine::AudioTracks stop(RecorderProcess& recorder, const std::string& output);

  klovi::testing::PulseDaemon daemon_;
};

}  // namespace klovi::recorder::testing
