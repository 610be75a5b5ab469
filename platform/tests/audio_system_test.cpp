// The PulseAudio AudioSystem against a real daemon of the test's own.
#include "klovi/platform/audio_system.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "klovi/testing/child_process.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/pulse_recording_client.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

constexpr std::chrono::microseconds kPeriod{40000};

// What a capture delivered, for a test thread to wait on.
class Received {
 public:
  CaptureCallbacks callbacks() {
    return CaptureCallbacks{[this](const void* data, std::size_t bytes, std::int64_t hostNs) {
                              std::lock_guard lock(mu_);
                              const auto* samples = static_cast<const float*>(data);
                              for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
                                peak_ = std::max(peak_, std::fabs(samples[i]));
                              }
                              chunks_.push_back({hostNs, bytes});
                              changed_.notify_all();
                            },
                            [this](const AudioError& error) {
                              std::lock_guard lock(mu_);
                              failure_ = error;
                              changed_.notify_all();
                            }};
  }
  // Blocks until `seconds` of 2-channel float audio at 48 kHz arrived.
  void waitForSeconds(double seconds) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return bytesLocked() >= seconds * 48000 * 8; });
  }
  void waitForLoudness(float level) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return peak_ >= level; });
  }
  AudioError waitForFailure() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return failure_.has_value(); });
    return *failure_;
  }
  std::vector<std::pair<std::int64_t, std::size_t>> chunks() {
    std::lock_guard lock(mu_);
    return chunks_;
  }

 private:
  double bytesLocked() const {
    double total = 0;
    for (const auto& [t, bytes] : chunks_) total += static_cast<double>(bytes);
    return total;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::int64_t, std::size_t>> chunks_;
  float peak_ = 0;
  std::optional<AudioError> failure_;
};

// Events as they arrive, for a test thread to wait on.
class Events {
 public:
  std::function<void(const AudioEvent&)> handler() {
    return [this](const AudioEvent& event) {
      std::lock_guard lock(mu_);
      seen_.push_back(event);
      changed_.notify_all();
    };
  }
  // Blocks until `ready()` holds, asking again after every event; `ready`
  // runs without the lock, so it may call the AudioSystem.
  void waitUntil(const std::function<bool()>& ready) {
    for (;;) {
      std::size_t count = 0;
      {
        std::lock_guard lock(mu_);
        count = seen_.size();
      }
      if (ready()) return;
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return seen_.size() > count; });
    }
  }
  void waitFor(AudioEvent::Kind kind, const std::string& device) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      return std::any_of(seen_.begin(), seen_.end(),
                         [&](const AudioEvent& e) { return e.kind == kind && e.device == device; });
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<AudioEvent> seen_;
};

class AudioSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    system_ = makePulseAudioSystem(daemon_.server(), "klovi-test", daemon_.cookieFile());
  }

  // A running capture of `input` in 48 kHz float with `channels`, delivering
  // to `received`; null (and a test failure) when it cannot start.
  std::unique_ptr<AudioCapture> started(const std::string& input, std::uint32_t channels,
                                        Received& received) {
    auto capture = system_->openCapture(input, {SampleFormat::float32le, 48000, channels}, kPeriod,
                                        received.callbacks());
    if (!capture) {
      ADD_FAILURE() << capture.error().toString();
      return nullptr;
    }
    if (!(*capture)->start()) {
      ADD_FAILURE() << "cannot start the capture of " << input;
      return nullptr;
    }
    return std::move(*capture);
  }

  klovi::testing::PulseDaemon daemon_;
  std::unique_ptr<AudioSystem> system_;
};

TEST_F(AudioSystemTest, DevicesAndDefaultsAreTheServers) {
  EXPECT_EQ(*system_->defaultOutput(), "speakers");
  EXPECT_EQ(*system_->defaultInput(), "microphone.monitor");

  auto outputs = system_->outputs();
  ASSERT_TRUE(outputs) << outputs.error().toString();
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ((*outputs)[0].id, "speakers");
  EXPECT_EQ((*outputs)[0].description, "Speakers");
  EXPECT_EQ((*outputs)[1].id, "microphone");

  auto monitor = system_->input("microphone.monitor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->monitorOf, "microphone");
  EXPECT_EQ(system_->monitorOf("speakers"), "speakers.monitor");
  ASSERT_TRUE(system_->input("speakers.monitor"));

  for (auto missing : {system_->output("nothing"), system_->input("nothing")}) {
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, AudioError::Kind::notFound);
  }
}

TEST_F(AudioSystemTest, CaptureDeliversWhatIsPlayedOnAContinuousClock) {
  // The tone plays before the capture starts: an output that takes on a
  // new stream renders again what it rendered, and its monitor then hands
  // over more than time allows, which rightly moves the stamps' base.
  const std::string tone = klovi::testing::makeTone(daemon_.dir() + "/tone.wav", 3, 440);
  daemon_.play("speakers", tone);
  std::string inputs;
  do {
    ASSERT_EQ(daemon_.pactl({"list", "short", "sink-inputs"}, &inputs), 0);
  } while (inputs.empty());

  Received received;
  auto capture = system_->openCapture("speakers.monitor", {SampleFormat::float32le, 48000, 2},
                                      kPeriod, received.callbacks());
  ASSERT_TRUE(capture) << capture.error().toString();
  EXPECT_EQ((*capture)->device(), "speakers.monitor");
  EXPECT_FALSE((*capture)->running());
  ASSERT_TRUE((*capture)->start());
  EXPECT_TRUE((*capture)->running());
  received.waitForLoudness(0.3f);
  received.waitForSeconds(1.0);
  ASSERT_TRUE((*capture)->stop());
  EXPECT_FALSE((*capture)->running());

  // Each chunk starts where the one before ended, to the nanosecond's
  // rounding: times count frames from one base.
  const auto chunks = received.chunks();
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const double frames = static_cast<double>(chunks[i - 1].second) / 8;
    const double expected = static_cast<double>(chunks[i - 1].first) + frames * 1e9 / 48000;
    EXPECT_NEAR(static_cast<double>(chunks[i].first), expected, 2.0) << "chunk " << i;
  }
}

TEST_F(AudioSystemTest, DefaultChangesAndRemovalsAreEvents) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  Received received;
  auto capture = started("microphone.monitor", 1, received);
  ASSERT_TRUE(capture);

  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headphones"}), 0);
  ASSERT_EQ(daemon_.pactl({"set-default-sink", "headphones"}), 0);
  events.waitFor(AudioEvent::Kind::defaultOutputChanged, "headphones");
  EXPECT_EQ(*system_->defaultOutput(), "headphones");

  ASSERT_EQ(daemon_.pactl({"unload-module", "module-null-sink"}), 0);  // every null sink
  events.waitFor(AudioEvent::Kind::outputRemoved, "microphone");
  events.waitFor(AudioEvent::Kind::inputRemoved, "microphone.monitor");
  const AudioError ended = received.waitForFailure();
  EXPECT_FALSE(capture->running());
  EXPECT_FALSE(capture->start());
  EXPECT_NE(ended.code, 0);

  auto none = system_->defaultOutput();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AudioError::Kind::notFound);
}

TEST_F(AudioSystemTest, ApplicationStreamsAreListedWithTheirOutputAndFollowedAcrossAMove) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-sink", "sink_name=headset"}), 0);
  events.waitFor(AudioEvent::Kind::outputAdded, "headset");
  auto none = system_->playbacks();
  ASSERT_TRUE(none) << none.error().toString();
  EXPECT_TRUE(none->empty());

  const std::string tone = klovi::testing::makeTone(daemon_.dir() + "/tone.wav", 30, 440);
  const pid_t player = daemon_.play("headset", tone);
  events.waitFor(AudioEvent::Kind::playbackChanged, "headset");
  auto one = system_->playbacks();
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].output, "headset");
  EXPECT_TRUE((*one)[0].playing);
  EXPECT_EQ((*one)[0].processId, player);
  // Our own capture of a monitor is no application stream.
  Received received;
  auto capture = started("headset.monitor", 2, received);
  ASSERT_TRUE(capture);
  EXPECT_EQ(system_->playbacks()->size(), 1u);

  ASSERT_EQ(daemon_.pactl({"move-sink-input", std::to_string((*one)[0].index), "speakers"}), 0);
  events.waitFor(AudioEvent::Kind::playbackRemoved, "headset");
  events.waitFor(AudioEvent::Kind::playbackChanged, "speakers");
  EXPECT_EQ(system_->playbacks()->at(0).output, "speakers");

  ASSERT_EQ(::kill(player, SIGKILL), 0);
  daemon_.waitPlayer(player);
  events.waitFor(AudioEvent::Kind::playbackRemoved, "speakers");
  EXPECT_TRUE(system_->playbacks()->empty());
}

TEST_F(AudioSystemTest, ALostServerEndsCapturesAndLaterCallsFailToConnect) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  Received received;
  auto capture = started("speakers.monitor", 2, received);
  ASSERT_TRUE(capture);

  daemon_.kill(SIGKILL);
  events.waitFor(AudioEvent::Kind::connectionLost, "");
  EXPECT_EQ(received.waitForFailure().kind, AudioError::Kind::connection);
  auto later = system_->defaultOutput();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, AudioError::Kind::connection);
  auto another = system_->openCapture("speakers.monitor", {SampleFormat::float32le, 48000, 2},
                                      kPeriod, received.callbacks());
  ASSERT_FALSE(another);
  EXPECT_EQ(another.error().kind, AudioError::Kind::connection);
}

TEST_F(AudioSystemTest, OtherClientsRecordStreamsShowWhatTheyDeclareAndRunTheirInput) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
  events.waitFor(AudioEvent::Kind::inputAdded, "mic");
  const auto micRunning = [&] {
    auto inputs = system_->inputs();
    if (!inputs) return false;
    for (const auto& input : *inputs) {
      if (input.id == "mic") return input.running;
    }
    return false;
  };
  EXPECT_FALSE(micRunning());

  klovi::testing::PulseRecordingClient call(daemon_.server(), daemon_.cookieFile(), "mic",
                                            daemon_.env(), "application.process.binary=zoom");
  ASSERT_TRUE(call.started());
  events.waitFor(AudioEvent::Kind::recordingChanged, "mic");
  auto paused = system_->recordings();
  ASSERT_TRUE(paused) << paused.error().toString();
  ASSERT_EQ(paused->size(), 1u);
  EXPECT_EQ((*paused)[0].input, "mic");
  EXPECT_FALSE((*paused)[0].recording);
  EXPECT_EQ((*paused)[0].binary, "zoom");
  EXPECT_EQ((*paused)[0].processId, call.pid());
  EXPECT_EQ((*paused)[0].application, "klovi test client");

  ASSERT_TRUE(call.record());
  events.waitUntil(micRunning);
  EXPECT_TRUE(system_->recordings()->at(0).recording);
  events.waitFor(AudioEvent::Kind::inputChanged, "mic");

  ASSERT_TRUE(call.pause());
  events.waitUntil([&] { return !micRunning(); });
  EXPECT_FALSE(system_->recordings()->at(0).recording);

  EXPECT_EQ(call.finish(), 0);
  events.waitFor(AudioEvent::Kind::recordingRemoved, "mic");
  EXPECT_TRUE(system_->recordings()->empty());
}

TEST_F(AudioSystemTest, AWatchHearsTheServerThatComesBackOnceACallReconnects) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  daemon_.kill(SIGKILL);
  events.waitFor(AudioEvent::Kind::connectionLost, "");
  daemon_.restart();
  ASSERT_TRUE(daemon_.started());
  auto inputs = system_->inputs();
  ASSERT_TRUE(inputs) << inputs.error().toString();
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
  events.waitFor(AudioEvent::Kind::inputAdded, "mic");
}

// The input `id` of the kept lists; none when they lack it or fail.
std::optional<AudioDevice> keptInput(AudioSystem& system, const std::string& id) {
  auto state = system.inputState();
  if (!state) return std::nullopt;
  for (const auto& input : state->inputs) {
    if (input.id == id) return input;
  }
  return std::nullopt;
}

TEST_F(AudioSystemTest, TheKeptListsFollowEveryChangeAndAnswerAFrozenServer) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
  events.waitFor(AudioEvent::Kind::inputAdded, "mic");
  // The event's handlers run once the lists hold what it reports.
  ASSERT_TRUE(keptInput(*system_, "mic"));
  EXPECT_FALSE(keptInput(*system_, "mic")->running);
  EXPECT_TRUE(keptInput(*system_, "speakers.monitor"));
  EXPECT_EQ(keptInput(*system_, "speakers.monitor")->monitorOf, "speakers");

  klovi::testing::PulseRecordingClient call(daemon_.server(), daemon_.cookieFile(), "mic",
                                            daemon_.env(), "application.process.binary=zoom");
  ASSERT_TRUE(call.started());
  events.waitFor(AudioEvent::Kind::recordingChanged, "mic");
  auto paused = system_->inputState();
  ASSERT_TRUE(paused) << paused.error().toString();
  ASSERT_EQ(paused->recordings.size(), 1u);
  EXPECT_EQ(paused->recordings[0].input, "mic");
  EXPECT_FALSE(paused->recordings[0].recording);
  EXPECT_EQ(paused->recordings[0].binary, "zoom");
  EXPECT_EQ(paused->recordings[0].processId, call.pid());

  ASSERT_TRUE(call.record());
  events.waitUntil([&] {
    auto mic = keptInput(*system_, "mic");
    return mic && mic->running && system_->inputState()->recordings.at(0).recording;
  });

  // A frozen server answers nothing: the kept lists still do, as they were.
  ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
  auto frozen = system_->inputState();
  ASSERT_EQ(::kill(daemon_.pid(), SIGCONT), 0);
  ASSERT_TRUE(frozen) << frozen.error().toString();
  ASSERT_EQ(frozen->recordings.size(), 1u);
  EXPECT_TRUE(frozen->recordings[0].recording);
  EXPECT_EQ(frozen->recordings[0].binary, "zoom");

  EXPECT_EQ(call.finish(), 0);
  events.waitFor(AudioEvent::Kind::recordingRemoved, "mic");
  EXPECT_TRUE(system_->inputState()->recordings.empty());
  ASSERT_EQ(daemon_.pactl({"unload-module", "module-null-source"}), 0);
  events.waitFor(AudioEvent::Kind::inputRemoved, "mic");
  EXPECT_FALSE(keptInput(*system_, "mic"));
}

TEST_F(AudioSystemTest, TheKeptListsAreTheNewServersOnceItComesBack) {
  Events events;
  auto watch = system_->watch(events.handler());
  ASSERT_TRUE(watch);
  ASSERT_EQ(daemon_.pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
  events.waitFor(AudioEvent::Kind::inputAdded, "mic");
  ASSERT_TRUE(keptInput(*system_, "mic"));

  daemon_.kill(SIGKILL);
  events.waitFor(AudioEvent::Kind::connectionLost, "");
  auto lost = system_->inputState();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, AudioError::Kind::connection);

  // The new server has no "mic": nothing of the old one's lists survives.
  daemon_.restart();
  ASSERT_TRUE(daemon_.started());
  auto back = system_->inputState();
  ASSERT_TRUE(back) << back.error().toString();
  EXPECT_FALSE(keptInput(*system_, "mic"));
  EXPECT_TRUE(keptInput(*system_, "speakers.monitor"));
  EXPECT_TRUE(back->recordings.empty());
}

// The client library is opened by the first call that needs the server, so
// a program starts whatever stands in its place; each call then fails with
// a connection error that names the library (the later ones too: nothing
// half-loaded is kept), and the calls without an error say nothing.
TEST_F(AudioSystemTest, AMissingOrBrokenClientLibraryIsAConnectionErrorNamingIt) {
  const std::string connection = std::to_string(static_cast<int>(AudioError::Kind::connection));
  struct Case {
    const char* what;
    const char* library;  // the file in libpulse's place; none: as installed
    std::string line;     // each output line, up to its end
    bool whole = true;    // the line is all of it, not its start
  };
  const std::string empty = "empty";
  const std::vector<Case> cases = {
      {"as installed", nullptr, "outputs 2"},
      {"a file that is no shared library", "empty",
       "error " + connection + " the sound library libpulse.so.0 could not be loaded (", false},
      {"a library without PulseAudio's functions", KLOVI_STAND_IN_LIBRARY,
       "error " + connection + " the sound library libpulse.so.0 lacks the function " +
           "pa_context_connect"},
  };
  klovi::testing::TempDir folders;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = daemon_.env();
    if (c.library != nullptr) {
      const std::string folder =
          folders / (std::string("libraries-") + (c.library == empty ? "empty" : "stand-in"));
      std::filesystem::create_directories(folder);
      if (c.library == empty) {
        std::ofstream(folder + "/libpulse.so.0").flush();
      } else {
        std::filesystem::copy_file(c.library, folder + "/libpulse.so.0");
      }
      env.push_back("LD_LIBRARY_PATH=" + folder);
    }
    klovi::testing::ChildProcess probe(
        {KLOVI_AUDIO_PROBE, daemon_.server(), daemon_.cookieFile()},
        {.env = env, .inherited = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    for (int i = 0; i < 2; ++i) {
      const std::string line = probe.readLine();
      if (c.whole) {
        EXPECT_EQ(line, c.line + "\n");
      } else {
        EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
        EXPECT_NE(line.find("is PulseAudio's client library installed?"), std::string::npos)
            << line;
      }
    }
    EXPECT_EQ(probe.readToEnd(), "volumes 0\n");
    EXPECT_EQ(probe.wait(), 0);
  }
}

TEST(AudioSystemServerTest, ServerStringsFollowTheEnvironment) {
  EXPECT_EQ(pulseServerFor("tcp:host", "/run/user/7"), "tcp:host");
  EXPECT_EQ(pulseServerFor("", "/run/user/7"), "unix:/run/user/7/pulse/native");
  EXPECT_EQ(pulseServerFor("", ""), "");
}

}  // namespace
}  // namespace klovi::platform
