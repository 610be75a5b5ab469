// CaptureSpecProbe: a sound server with no device at all, for the self-test
// modes that run the capture engine without touching one. It keeps the
// audio format of every capture asked of it (what the recorder requests
// from the microphone) and opens none; every other question finds nothing.
//
// Threading: one thread.
#pragma once

#include <optional>
#include <vector>

#include "klovi/platform/audio_system.h"

namespace klovi::recorder::selftest {

class CaptureSpecProbe final : public platform::AudioSystem {
 public:
  // The specs asked of openCapture(), in order.
  const std::vector<platform::AudioSpec>& requested() const { return requested_; }

  [[nodiscard]] std::expected<std::string, platform::AudioError> defaultOutput() override;
  [[nodiscard]] std::expected<std::string, platform::AudioError> defaultInput() override;
  [[nodiscard]] std::expected<std::vector<platform::AudioDevice>, platform::AudioError> outputs()
      override;
  [[nodiscard]] std::expected<std::vector<platform::AudioDevice>, platform::AudioError> inputs()
      override;
  [[nodiscard]] std::expected<platform::AudioDevice, platform::AudioError> output(
      std::string_view id) override;
  [[nodiscard]] std::expected<platform::AudioDevice, platform::AudioError> input(
      std::string_view id) override;
  [[nodiscard]] std::expected<std::vector<platform::AudioPlayback>, platform::AudioError>
  playbacks() override;
  [[nodiscard]] std::expected<std::vector<platform::AudioRecording>, platform::AudioError>
  recordings() override;
  [[nodiscard]] std::expected<platform::AudioInputState, platform::AudioError> inputState()
      override;
  std::string monitorOf(std::string_view outputId) override;
  // Keeps `spec`; fails with refused.
  [[nodiscard]] std::expected<std::unique_ptr<platform::AudioCapture>, platform::AudioError>
  openCapture(const std::string& inputId, const platform::AudioSpec& spec,
              std::chrono::microseconds period, platform::CaptureCallbacks callbacks) override;
  [[nodiscard]] std::expected<std::unique_ptr<platform::AudioWatch>, platform::AudioError> watch(
      std::function<void(const platform::AudioEvent&)> handler) override;
  std::vector<platform::OutputVolumeReading> readDefaultOutput() override { return {}; }
  std::optional<float> readLevel(const std::string&) override { return std::nullopt; }
  std::optional<float> setLevel(float, const std::string&) override { return std::nullopt; }
  bool rememberLevel(const std::string&, float) override { return false; }
  std::vector<std::optional<float>> readLevels(const std::vector<std::string>& ids) override {
    return std::vector<std::optional<float>>(ids.size());
  }
  platform::OutputVolumeWriteResult setLevels(
      const std::vector<platform::OutputVolumeWrite>&) override {
    return {};
  }
  // Nothing is ever lowered through the probe, so nothing is left to restore.
  platform::OutputVolumeEndedOutcome restoreEnded(const platform::OutputVolumeEnded&) override {
    return platform::OutputVolumeEndedOutcome::done;
  }
  std::vector<platform::OutputVolumeReading> restoreStarted(
      const platform::OutputVolumeStarted&) override {
    return {};
  }

 private:
  std::vector<platform::AudioSpec> requested_;
};

}  // namespace klovi::recorder::selftest
