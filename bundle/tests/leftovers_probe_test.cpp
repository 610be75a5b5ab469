// What a recording test starts, held until the test is killed: a PulseAudio
// daemon that detaches, record-start's recorder and silence watcher in
// sessions of their own, temporary folders. Only the leftovers check
// (scripts/tests/leftovers_test.sh) runs it, and then kills it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "bundle_fixture.h"
#include "klovi/testing/pulse_daemon.h"

namespace klovi::bundle::testing {
namespace {

class LeftoversProbe : public BundleTest {
 protected:
  klovi::testing::PulseDaemon daemon_;
};

TEST_F(LeftoversProbe, DISABLED_RecordsUntilKilled) {
  ASSERT_TRUE(daemon_.started());
  writeDestinations();
  writeSettings("AUTO_STOP_SILENCE_SECONDS=3600\nKLOVI_AUDIO_DIR=" + recordings() + "\n");
  std::filesystem::create_directories(statePath("runs"));
  std::vector<std::string> sound;
  for (const std::string& entry : daemon_.env()) {
    if (entry.starts_with("PULSE_SERVER=") || entry.starts_with("XDG_RUNTIME_DIR=")) {
      sound.push_back(entry);
    }
  }
  const auto started = run({script("bin/record-start")}, sound);
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  std::cout << "recording" << std::endl;
  for (;;) ::pause();
}

}  // namespace
}  // namespace klovi::bundle::testing
