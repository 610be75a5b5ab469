/*
 * Reads the voice capture switch from the settings file, leaving both its key and the meaning of a
 * value to app::VoiceCaptureSetting.
 */
#include "klovi/voice/capture/voice_capture_config.h"

#include "engines/settings_value.h"
#include "klovi/app/settings/voice_capture_setting.h"

namespace klovi::voice {

std::string_view VoiceCaptureFlag::key() { return app::VoiceCaptureSetting::kEnvKey; }

bool VoiceCaptureFlag::isEnabled(std::optional<std::string_view> rawValue) {
  return app::VoiceCaptureSetting::isEnabled(rawValue);
}

bool VoiceCaptureFlag::isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                                 platform::Environment& system, library::RefusalLog& refusals) {
  const std::optional<std::string> value =
      internal::settingsFileValue(key(), configEnvPath, fs, system, refusals);
  // A missing value is passed on as such, so the default is decided in one place.
  if (!value) return isEnabled(std::nullopt);
  return isEnabled(std::string_view(*value));
}

}  // namespace klovi::voice
