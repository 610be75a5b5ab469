/*
 * Converts the silence stop of quick notes between its stored text, its number of seconds and what
 * the settings controls show. Zero seconds means off, so the last positive value is passed around
 * separately as the remembered one, to be restored when the switch goes on again.
 */
#include "klovi/app/settings/quick_note_silence_stop_setting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "klovi/platform/unicode.h"
#include "settings/plain_integer.h"

namespace klovi::app {
namespace {

std::string_view trimmed(std::optional<std::string_view> raw) {
  return raw ? platform::unicode::trimWhiteSpace(*raw) : std::string_view();
}

}  // namespace

// Text that is no integer gives the default, but a negative number is clamped to 0, which means
// off.
std::int64_t QuickNoteSilenceStopSetting::seconds(std::optional<std::string_view> rawValue) {
  const std::optional<std::int64_t> value = internal::plainInteger(trimmed(rawValue));
  if (!value) return kDefaultSeconds;
  return std::clamp<std::int64_t>(*value, 0, kMaximumSeconds);
}

std::string QuickNoteSilenceStopSetting::rawValue(std::int64_t seconds) {
  return std::to_string(std::clamp<std::int64_t>(seconds, 0, kMaximumSeconds));
}

std::optional<double> QuickNoteSilenceStopSetting::thresholdAmplitude(
    std::optional<std::string_view> rawValue) {
  const std::string_view text = trimmed(rawValue);
  if (text.empty()) return std::pow(10.0, kDefaultThresholdDB / 20.0);
  // strtod needs a terminated string, which a view does not promise.
  const std::string owned(text);
  char* end = nullptr;
  const double db = std::strtod(owned.c_str(), &end);
  // Trailing text, infinities, NaN and levels of 0 dB or more give none.
  if (end != owned.c_str() + owned.size() || !std::isfinite(db) || db >= 0.0) return std::nullopt;
  // Decibels to amplitude: -40 gives 0.01, and anything below -120 is held at 0.000001.
  return std::pow(10.0, std::max(db, -120.0) / 20.0);
}

std::int64_t QuickNoteSilenceStopSetting::remembered(std::int64_t stored) {
  return stored > 0 ? stored : kDefaultSeconds;
}

std::int64_t QuickNoteSilenceStopSetting::seconds(bool enabled, std::int64_t remembered) {
  if (!enabled) return 0;
  // The lower bound is 1, as 0 would turn the stop off again.
  return std::clamp<std::int64_t>(remembered, 1, kMaximumSeconds);
}

std::int64_t QuickNoteSilenceStopSetting::shownSeconds(std::int64_t stored,
                                                       std::int64_t remembered) {
  return stored > 0 ? stored : remembered;
}

// Widened to include a stored value outside the usual steps, so it can be shown unchanged.
QuickNoteSilenceStopSetting::Range QuickNoteSilenceStopSetting::stepperRange(std::int64_t showing) {
  return {std::min(showing, kStepperMin), std::max(showing, kStepperMax)};
}

std::int64_t QuickNoteSilenceStopSetting::stepped(std::int64_t value) {
  return std::clamp(value, kStepperMin, kStepperMax);
}

std::int64_t QuickNoteSilenceStopSetting::storedAfterStep(std::int64_t value,
                                                          std::int64_t currentlyStored) {
  // While the stop is off, stepping must not turn it on.
  if (currentlyStored <= 0) return 0;
  return stepped(value);
}

}  // namespace klovi::app
