/*
 * Works out the silence limit from two settings, the seconds and the threshold. The second
 * overload looks both up and hands the raw values to the first, which decides; an empty result
 * means no automatic stop.
 */
#include "klovi/voice/capture/silence_stop_resolver.h"

#include <cstdint>

#include "klovi/app/settings/quick_note_silence_stop_setting.h"

namespace klovi::voice {

std::optional<SilenceStopPolicy> SilenceStopResolver::resolve(
    const std::optional<std::string>& secondsRaw, const std::optional<std::string>& thresholdRaw) {
  using Setting = app::QuickNoteSilenceStopSetting;
  const std::int64_t seconds = Setting::seconds(secondsRaw);
  // Zero or fewer seconds switches the stop off, whatever the threshold says.
  if (seconds <= 0) return std::nullopt;
  const std::optional<double> amplitude = Setting::thresholdAmplitude(thresholdRaw);
  // A threshold that yields no amplitude also gives no policy; no default is put in its place
  // here.
  if (!amplitude) return std::nullopt;
  return SilenceStopPolicy::make(static_cast<double>(seconds), *amplitude);
}

std::optional<SilenceStopPolicy> SilenceStopResolver::resolve(
    const std::string& configEnvPath, const QuickNoteDestinationResolver::Env& processEnv,
    platform::FileSystem& fs, platform::Environment& system, library::RefusalLog& refusals) {
  using Setting = app::QuickNoteSilenceStopSetting;
  const std::optional<std::string> seconds = QuickNoteDestinationResolver::envValue(
      Setting::kEnvKey, configEnvPath, processEnv, fs, system, refusals);
  const std::optional<std::string> threshold = QuickNoteDestinationResolver::envValue(
      Setting::kThresholdEnvKey, configEnvPath, processEnv, fs, system, refusals);
  return resolve(seconds, threshold);
}

}  // namespace klovi::voice
