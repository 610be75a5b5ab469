/*
 * Turns the idle-seconds setting into a number of seconds, or none when it is zero. resolve()
 * chooses the text, taking a non-empty process value before the settings file, and parse()
 * interprets it.
 */
#include "klovi/voice/engines/warm_engine_config.h"

#include <algorithm>

#include "engines/settings_value.h"
#include "engines/text_shaping.h"

namespace klovi::voice::WarmEngineConfig {
namespace {

constexpr std::int64_t kDefaultSeconds = 300;

}  // namespace

std::optional<std::int64_t> parse(std::optional<std::string_view> text) {
  if (!text) return kDefaultSeconds;
  const std::string value = internal::trimSpaceSeparators(*text);
  if (value.empty()) return kDefaultSeconds;
  // A sign, a unit or a decimal point, as in "-5", "5m" or "1.5", gives the default and no error.
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultSeconds;
  }
  const std::size_t first = value.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  // Nine digits cannot overflow, and a longer number cut to nine is still far above the upper
  // bound. "0045" gives 45, "7" gives 30 and "99999999999" gives 86400.
  const std::string digits = value.substr(first, 9);
  return std::clamp<std::int64_t>(std::stoll(digits), 30, 86400);
}

std::optional<std::int64_t> resolve(const std::map<std::string, std::string>& processEnv,
                                    const std::string& configEnvPath, platform::FileSystem& fs,
                                    platform::Environment& system, library::RefusalLog& refusals) {
  if (auto it = processEnv.find(std::string(kIdleSecondsKey));
      it != processEnv.end() && !it->second.empty()) {
    return parse(it->second);
  }
  std::optional<std::string> fileValue =
      internal::settingsFileValue(kIdleSecondsKey, configEnvPath, fs, system, refusals);
  if (!fileValue) return parse(std::nullopt);
  return parse(*fileValue);
}

}  // namespace klovi::voice::WarmEngineConfig
