// app::VoiceCaptureSetting: the settings-file switch that turns quick notes
// and dictation on or off as a whole (KLOVI_VOICE_CAPTURE), and how its
// stored text reads. The capture controller exists only while it reads as
// on; the switch is off unless it holds exactly "1".
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class VoiceCaptureSetting {
 public:
  VoiceCaptureSetting() = delete;

  static constexpr std::string_view kEnvKey = "KLOVI_VOICE_CAPTURE";
  static constexpr std::string_view kEnabledValue = "1";
  static constexpr std::string_view kDisabledValue = "0";

  // True only for exactly "1": an absent key, "true", " 1" or "01" are off.
  static bool isEnabled(std::optional<std::string_view> rawValue) {
    return rawValue && *rawValue == kEnabledValue;
  }
  // "1" for on, "0" for off.
  static std::string rawValue(bool enabled) {
    return std::string(enabled ? kEnabledValue : kDisabledValue);
  }
};

}  // namespace klovi::app
