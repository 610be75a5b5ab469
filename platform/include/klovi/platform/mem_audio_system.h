// platform::MemAudioSystem: a sound server in memory, for tests of the
// capture code. The test builds its devices, defaults and application
// streams, changes them as a server would (each change raising the event
// the real server raises for it), and hands capture streams their audio.
//
// Every output has a monitor input "<id>.monitor" in the output's format. An
// input is running while an application stream records from it unpaused. A
// capture delivers what deliver() gives its input, in the bytes given (the
// test writes them in the capture's format); a capture whose input goes away,
// or whose server is lost, fails once.
//
// Threading: every call may come from any thread. Events and capture
// callbacks run on the thread of the call that made them (the test's), one
// at a time; destroying a capture or a watch waits for a callback of it
// that is running.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/audio_system.h"

namespace klovi::platform {

class MemAudioSystem final : public AudioSystem {
 public:
  MemAudioSystem();
  ~MemAudioSystem() override;

  // Adds output `device` and its monitor (outputAdded). The first output
  // added becomes the default output.
  void addOutput(AudioDevice device);
  // Adds input `device` (inputAdded). The first input added becomes the
  // default input.
  void addInput(AudioDevice device);
  // Removes output `id` with its monitor (outputRemoved, inputRemoved);
  // captures of the monitor fail. The default output becomes "".
  void removeOutput(const std::string& id);
  // Removes input `id` (inputRemoved); its captures fail.
  void removeInput(const std::string& id);
  void setDefaultOutput(const std::string& id);  // defaultOutputChanged
  void setDefaultInput(const std::string& id);   // defaultInputChanged
  // A new format for output `id` and its monitor (outputChanged). Open
  // captures keep the format they were opened with.
  void setOutputSpec(const std::string& id, AudioSpec spec);
  // An application starts playing (playbackChanged); its index.
  std::uint32_t play(AudioPlayback playback);
  // Moves playback `index` to `output` (playbackRemoved for the old
  // output, playbackChanged for the new one).
  void movePlayback(std::uint32_t index, const std::string& output);
  void stopPlayback(std::uint32_t index);  // playbackRemoved
  // An application starts recording from `recording.input`
  // (recordingChanged, and inputChanged when that starts the input
  // running); its index.
  std::uint32_t record(AudioRecording recording);
  // Pauses or resumes recording `index` (recordingChanged, and inputChanged
  // when the input starts or stops running).
  void setRecording(std::uint32_t index, bool recording);
  // Recording `index` ends (recordingRemoved, and inputChanged when its
  // input stops running).
  void stopRecording(std::uint32_t index);
  // The server goes away (connectionLost); every capture fails and every
  // later call fails with Kind::connection until reconnect().
  void loseConnection();
  void reconnect();

  // Volumes: every playback is a volume device "mem:<index>" at level 1
  // (volumeUID()). The user moves playback `index` to `level`.
  static std::string volumeUID(std::uint32_t index);
  void setPlaybackLevel(std::uint32_t index, float level);
  // The level of playback `index`; none when it has ended.
  std::optional<float> playbackLevel(std::uint32_t index);
  // The level remembered for `deviceUID`'s application by rememberLevel();
  // none when nothing was.
  std::optional<float> rememberedLevel(const std::string& deviceUID);
  // From now on setLevel() and rememberLevel() refuse (or work again).
  void refuseVolumeWrites(bool refuse);

  // Hands `bytes` at `data` to every running capture of `inputId`; the
  // number of captures that took them.
  int deliver(const std::string& inputId, const void* data, std::size_t bytes, std::int64_t hostNs);
  // The formats of the running captures of `inputId`.
  std::vector<AudioSpec> runningCaptures(const std::string& inputId);

  [[nodiscard]] std::expected<std::string, AudioError> defaultOutput() override;
  [[nodiscard]] std::expected<std::string, AudioError> defaultInput() override;
  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> outputs() override;
  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> inputs() override;
  [[nodiscard]] std::expected<AudioDevice, AudioError> output(std::string_view id) override;
  [[nodiscard]] std::expected<AudioDevice, AudioError> input(std::string_view id) override;
  [[nodiscard]] std::expected<std::vector<AudioPlayback>, AudioError> playbacks() override;
  [[nodiscard]] std::expected<std::vector<AudioRecording>, AudioError> recordings() override;
  [[nodiscard]] std::expected<AudioInputState, AudioError> inputState() override;
  std::string monitorOf(std::string_view outputId) override;
  [[nodiscard]] std::expected<std::unique_ptr<AudioCapture>, AudioError> openCapture(
      const std::string& inputId, const AudioSpec& spec, std::chrono::microseconds period,
      CaptureCallbacks callbacks) override;
  [[nodiscard]] std::expected<std::unique_ptr<AudioWatch>, AudioError> watch(
      std::function<void(const AudioEvent&)> handler) override;
  std::vector<OutputVolumeReading> readDefaultOutput() override;
  std::optional<float> readLevel(const std::string& deviceUID) override;
  std::optional<float> setLevel(float level, const std::string& deviceUID) override;
  bool rememberLevel(const std::string& deviceUID, float level) override;
  std::vector<std::optional<float>> readLevels(const std::vector<std::string>& deviceUIDs) override;
  OutputVolumeWriteResult setLevels(const std::vector<OutputVolumeWrite>& writes) override;
  // The remembered level of `ended.deviceUID` only: playbacks here belong
  // to no application.
  OutputVolumeEndedOutcome restoreEnded(const OutputVolumeEnded& ended) override;
  // Nothing: playbacks here belong to no application, so none starts from
  // another's level.
  std::vector<OutputVolumeReading> restoreStarted(const OutputVolumeStarted& started) override;

  // Internal state shared with the captures and watches it made.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace klovi::platform
