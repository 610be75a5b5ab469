/*
 * Reads dictation settings and checks the insertion method. DictationSettingsSource looks in the
 * process environment before the settings file, while DictationFlag asks the file alone. The
 * resolver then gives back either the recognised method or the default, with a warning where the
 * text had to be replaced.
 */
#include "klovi/voice/dictation/dictation_settings.h"

#include <algorithm>

#include "engines/settings_value.h"
#include "klovi/platform/unicode.h"
#include "klovi/voice/engines/config_warning_text.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kWarningQuoteLimit = 60;

std::string asciiLowered(std::string_view text) {
  // The method names are ASCII words; folding more could only make a
  // foreign word match one of them.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::optional<std::string> DictationSettingsSource::value(std::string_view key) const {
  // An empty variable counts as unset, so it can't blank out a value in the file.
  if (auto it = processEnv.find(std::string(key)); it != processEnv.end() && !it->second.empty()) {
    return it->second;
  }
  auto fileValue = internal::settingsFileValue(key, configEnvPath, fs, system, refusals);
  if (fileValue && !fileValue->empty()) return fileValue;
  return std::nullopt;
}

bool DictationFlag::isEnabled(const std::string& configEnvPath, platform::FileSystem& fs,
                              platform::Environment& system, library::RefusalLog& refusals) {
  const auto value = internal::settingsFileValue(kKey, configEnvPath, fs, system, refusals);
  return isEnabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

ResolvedInsertion DictationInsertionResolver::resolve(std::optional<std::string_view> raw) {
  const std::string_view value = platform::unicode::trimAsciiWhiteSpace(raw.value_or(""));
  // Unset and blank text mean the default was wanted, so no warning goes with it.
  if (value.empty()) return {std::string(kDefault), std::nullopt};
  std::string lowered = asciiLowered(value);
  // " Paste " arrives here as "paste"; the warning below quotes the trimmed text before lowering,
  // as the user wrote it.
  if (std::ranges::find(kKnown, lowered) != kKnown.end()) return {std::move(lowered), std::nullopt};
  return {std::string(kDefault), "\"" + ConfigWarningText::sanitized(value, kWarningQuoteLimit) +
                                     "\" isn't a valid insertion method. Using " +
                                     std::string(kDefault) + " instead."};
}

}  // namespace klovi::voice
