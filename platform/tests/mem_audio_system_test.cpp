// The in-memory AudioSystem raises the events the PulseAudio one raises for
// the same changes, and its captures keep the same promises.
#include "klovi/platform/mem_audio_system.h"

#include <gtest/gtest.h>

#include <vector>

namespace klovi::platform {
namespace {

using Kind = AudioEvent::Kind;

// Every change made through the fake system has to show up in `seen` in call order, and a change
// with a side effect may raise two events. Moving the call from headset to speakers gives
// playbackRemoved for the old output, then playbackChanged for the new one; removing the headset
// gives outputRemoved, then inputRemoved for its monitor. Side effects without an event count too:
// adding an output reports neither its monitor nor the default it may become.
TEST(MemAudioSystemTest, ChangesRaiseTheServersEvents) {
  MemAudioSystem audio;
  std::vector<std::pair<Kind, std::string>> seen;
  // The callback holds `seen` by reference, so the list is declared before the watch and outlives
  // it.
  auto watch = audio.watch([&](const AudioEvent& e) { seen.emplace_back(e.kind, e.device); });
  ASSERT_TRUE(watch);
  audio.addOutput({"speakers", "Speakers", 0, {SampleFormat::float32le, 48000, 2}, ""});
  audio.addOutput({"headset", "Headset", 0, {SampleFormat::float32le, 48000, 2}, ""});
  // The first output added became the default, and adding the headset did not displace it.
  EXPECT_EQ(*audio.defaultOutput(), "speakers");
  EXPECT_EQ(audio.input("headset.monitor")->monitorOf, "headset");
  const std::uint32_t call = audio.play({0, "headset", true, 7, "call"});
  audio.movePlayback(call, "speakers");
  EXPECT_EQ(audio.playbacks()->at(0).output, "speakers");
  audio.stopPlayback(call);
  audio.setOutputSpec("headset", {SampleFormat::float32le, 16000, 1});
  // The monitor takes its format from its output: the new rate of 16000 shows here, yet the event
  // list holds only outputChanged for the headset, with no inputChanged.
  EXPECT_EQ(audio.input("headset.monitor")->spec.rate, 16000);
  audio.setDefaultOutput("headset");
  audio.removeOutput("headset");
  EXPECT_EQ((std::vector<std::pair<Kind, std::string>>{
                {Kind::outputAdded, "speakers"},
                {Kind::outputAdded, "headset"},
                {Kind::playbackChanged, "headset"},
                {Kind::playbackRemoved, "headset"},
                {Kind::playbackChanged, "speakers"},
                {Kind::playbackRemoved, "speakers"},
                {Kind::outputChanged, "headset"},
                {Kind::defaultOutputChanged, "headset"},
                {Kind::outputRemoved, "headset"},
                {Kind::inputRemoved, "headset.monitor"},
            }),
            seen);
  // Removing the default output leaves no default at all; speakers is still present but is not
  // picked in its place.
  EXPECT_EQ(audio.defaultOutput().error().kind, AudioError::Kind::notFound);
  watch->reset();
  audio.addOutput({"dock", "Dock", 0, {SampleFormat::float32le, 48000, 2}, ""});
  EXPECT_EQ(seen.size(), 10u);  // a removed watch hears nothing
}

// An input runs as long as at least one of its record streams is recording, and inputChanged is
// raised only when that state flips. Two streams on the mic therefore give five recordingChanged
// or inputChanged pairs of cause and effect at the edges only: the first start and the last pause.
TEST(MemAudioSystemTest, RecordStreamsRunTheirInputAndRaiseTheServersEvents) {
  MemAudioSystem audio;
  // Added before the watch exists, so no outputAdded for it appears in the expected events.
  audio.addOutput({"speakers", "Speakers", 0, {SampleFormat::float32le, 48000, 2}, ""});
  std::vector<std::pair<Kind, std::string>> seen;
  auto watch = audio.watch([&](const AudioEvent& e) { seen.emplace_back(e.kind, e.device); });
  ASSERT_TRUE(watch);
  audio.addInput({"mic", "Microphone", 0, {SampleFormat::float32le, 48000, 1}, ""});
  const auto running = [&](const std::string& id) { return audio.input(id)->running; };

  AudioRecording call;
  call.input = "mic";
  call.binary = "zoom";
  call.processId = 41;
  const std::uint32_t first = audio.record(call);
  EXPECT_TRUE(running("mic"));
  const std::uint32_t second = audio.record(call);  // the input already runs
  // Pausing one of two recording streams leaves the mic running, so this raises recordingChanged
  // without inputChanged.
  audio.setRecording(first, false);
  EXPECT_TRUE(running("mic"));
  audio.setRecording(second, false);
  EXPECT_FALSE(running("mic"));
  audio.stopRecording(second);
  AudioRecording monitor = call;
  monitor.input = "speakers.monitor";
  const std::uint32_t third = audio.record(monitor);
  EXPECT_TRUE(running("speakers.monitor"));
  // Pausing a stream does not remove it: `first` is still listed beside the monitor's stream, with
  // recording false.
  ASSERT_EQ(audio.recordings()->size(), 2u);
  EXPECT_EQ(audio.recordings()->at(0).index, first);
  EXPECT_FALSE(audio.recordings()->at(0).recording);
  EXPECT_EQ(audio.recordings()->at(1).binary, "zoom");
  audio.stopRecording(third);
  audio.stopRecording(first);
  EXPECT_TRUE(audio.recordings()->empty());
  EXPECT_EQ((std::vector<std::pair<Kind, std::string>>{
                {Kind::inputAdded, "mic"},
                {Kind::recordingChanged, "mic"},
                {Kind::inputChanged, "mic"},
                {Kind::recordingChanged, "mic"},
                {Kind::recordingChanged, "mic"},
                {Kind::recordingChanged, "mic"},
                {Kind::inputChanged, "mic"},
                {Kind::recordingRemoved, "mic"},
                // A monitor's running state is its output's business.
                {Kind::recordingChanged, "speakers.monitor"},
                {Kind::recordingRemoved, "speakers.monitor"},
                {Kind::recordingRemoved, "mic"},
            }),
            seen);
  // The stream list was empty but readable just before; with the connection lost, the same query
  // is an error and not an empty list.
  audio.loseConnection();
  EXPECT_EQ(audio.recordings().error().kind, AudioError::Kind::connection);
}

// The two counters tell data from failure: one delivery out of three reaches the callback, and two
// reasons to fail yield a single failure call.
TEST(MemAudioSystemTest, CapturesDeliverWhileRunningAndFailOnceWhenTheirDeviceGoes) {
  MemAudioSystem audio;
  audio.addOutput({"speakers", "Speakers", 0, {SampleFormat::float32le, 48000, 2}, ""});
  int chunks = 0;
  int failures = 0;
  auto capture = audio.openCapture("speakers.monitor", {SampleFormat::float32le, 48000, 2},
                                   std::chrono::milliseconds(100),
                                   {[&](const void*, std::size_t, std::int64_t) { ++chunks; },
                                    [&](const AudioError&) { ++failures; }});
  ASSERT_TRUE(capture);
  const float frame[2] = {0.5f, 0.5f};
  EXPECT_EQ(audio.deliver("speakers.monitor", frame, sizeof frame, 0), 0);  // made paused
  ASSERT_TRUE((*capture)->start());
  EXPECT_EQ(audio.deliver("speakers.monitor", frame, sizeof frame, 0), 1);
  ASSERT_TRUE((*capture)->stop());
  EXPECT_EQ(audio.deliver("speakers.monitor", frame, sizeof frame, 0), 0);
  // Started again so that the device disappears under a running capture; `chunks` still stays at
  // 1, as nothing is delivered afterwards.
  ASSERT_TRUE((*capture)->start());
  audio.removeOutput("speakers");
  // A second reason to fail, after the removal has already ended the capture. It must not call the
  // failure callback again.
  audio.loseConnection();
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE((*capture)->running());
  // No device "x" exists, but the lost connection is reported first. Once reconnected, the same
  // call gets as far as the lookup and gives notFound.
  EXPECT_EQ(audio.openCapture("x", {}, {}, {}).error().kind, AudioError::Kind::connection);
  audio.reconnect();
  EXPECT_EQ(audio.openCapture("x", {}, {}, {}).error().kind, AudioError::Kind::notFound);
}

}  // namespace
}  // namespace klovi::platform
