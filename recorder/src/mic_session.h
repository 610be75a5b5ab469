// MicSession: the microphone's capture session: one bound input device (the
// device input) and one delivery of 48 kHz mono float buffers (the audio data
// output), over a capture stream of the platform's sound server. Starting
// the session opens a stream on the bound device; a stream that dies stops
// the session and is reported as a runtime error, with the server's error.
//
// On PulseAudio "the default audio input" is the server's default input,
// except that the default output's monitor never counts as a microphone:
// recording what the computer plays into the user's own track would double
// the other side of every call.
//
// Threading: configure and start/stop from one thread at a time (the
// recorder holds its microphone lock). Buffers and runtime errors are handed
// to the callbacks on the sound server's event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/platform/audio_system.h"
#include "sample_buffer.h"

namespace klovi::recorder {

class MicSession {
 public:
  // `runtimeError` receives the generation of the stream that died (see
  // generation()) and its error.
  MicSession(
      platform::AudioSystem& audio, std::function<void(SampleBuffer)> deliver,
      std::function<void(std::uint64_t generation, const platform::AudioError&)> runtimeError)
      : audio_(audio), deliver_(std::move(deliver)), runtimeError_(std::move(runtimeError)) {}
  ~MicSession() { stopRunning(); }
  MicSession(const MicSession&) = delete;
  MicSession& operator=(const MicSession&) = delete;

  // The device with `uid`, or none.
  static std::optional<platform::AudioDevice> device(platform::AudioSystem& audio,
                                                     const std::string& uid);
  // The default audio input, or none (see above).
  static std::optional<platform::AudioDevice> defaultDevice(platform::AudioSystem& audio);

  // Whether `device` can be the session's input: the server still has it.
  bool canAddInput(const platform::AudioDevice& device);
  // Binds `device` (none: unbinds). A running session keeps its stream on
  // the old device until it is started again.
  void setInput(std::optional<platform::AudioDevice> device) { input_ = std::move(device); }
  const std::optional<platform::AudioDevice>& input() const { return input_; }

  // Opens a stream on the bound device and starts it, unless one runs.
  void startRunning();
  void stopRunning();
  bool isRunning() const;
  // Counts the streams opened; a runtime error names the one that died.
  std::uint64_t generation() const { return generation_; }

 private:
  platform::AudioSystem& audio_;
  std::function<void(SampleBuffer)> deliver_;
  std::function<void(std::uint64_t, const platform::AudioError&)> runtimeError_;
  std::optional<platform::AudioDevice> input_;
  std::unique_ptr<platform::AudioCapture> stream_;
  std::uint64_t generation_ = 0;
};

}  // namespace klovi::recorder
