// What the capture tests over real recorders share: a private PulseAudio
// daemon whose environment (PULSE_SERVER, a private HOME) every recorder is
// launched with, a state folder and a temporary root in its folder, stand-in
// recorders named klovi-recorder (tests/programs/fake_recorder.cpp), and a
// capture object over the live process operations with every signal it
// sends noted before it goes out. TearDown kills whatever recorder a test
// left running under the daemon.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/voice/quick_notes/quick_note_capture.h"

namespace klovi::voice::testing {

// Waits for a condition another process or thread brings about, checking
// every few milliseconds; false when it has not held after `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(30));

// The whole file at `path` ("" when it cannot be read).
std::string readText(const std::string& path);

class RecorderCaptureTest : public ::testing::Test {
 protected:
  // How a capture is made beside its timing: the clock and the file system
  // (the real ones when null) and a change to the live process operations.
  struct Setup {
    QuickNoteCapture::Timing timing = {};
    platform::Clock* clock = nullptr;
    platform::FileSystem* fs = nullptr;
    std::function<void(QuickNoteCaptureDeps&)> adjust = {};
  };

  void SetUp() override;
  void TearDown() override;

  std::string stateDir() const { return daemon_.dir() + "/state"; }
  std::string tempRoot() const { return daemon_.dir() + "/tmp"; }
  std::string capturePath(const std::string& name) const { return stateDir() + "/" + name; }

  // Replaces the capture object of the test.
  QuickNoteCapture& makeCapture(const std::string& recorder, QuickNoteCapture::Timing timing = {});
  QuickNoteCapture& makeCapture(const std::string& recorder, Setup setup);

  // A copy of the stand-in recorder named klovi-recorder, in `mode` (the
  // first word of its fake-mode file; the rest of the line is the mode's
  // argument).
  std::string fakeRecorder(const std::string& mode);

  // Whether `pid` runs (a zombie does not).
  static bool alive(pid_t pid);
  // The recorder line of the quick-note lock; 0 without one.
  pid_t lockRecorder();
  // The pid the stand-in named in the capture log; 0 before it did.
  pid_t fakePid();
  // The recorders (klovi-recorder, klovi-recorder-capture) running under
  // the daemon; with `only`, those of that name.
  std::vector<pid_t> daemonRecorders(std::string_view only = {});
  // Every signal the capture object sent, in order.
  std::vector<std::pair<pid_t, int>> signalled();

  klovi::testing::PulseDaemon daemon_;
  std::map<std::string, std::string> recorderEnv_;
  app::KeptQuickNoteAudio::Registry keptAudio_;
  std::unique_ptr<QuickNoteCapture> capture_;

 private:
  std::mutex signalledMu_;
  std::vector<std::pair<pid_t, int>> signalled_;
};

}  // namespace klovi::voice::testing
