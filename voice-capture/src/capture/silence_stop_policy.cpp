/*
 * Sets a silence limit and adds up unbroken quiet time against it.
 */
#include "klovi/voice/capture/silence_stop_policy.h"

#include <algorithm>
#include <cmath>

namespace klovi::voice {

std::optional<SilenceStopPolicy> SilenceStopPolicy::make(double timeout,
                                                         double thresholdAmplitude) {
  // Negated comparisons also refuse NaN, which fails every comparison.
  if (!(timeout > 0) || !std::isfinite(timeout)) return std::nullopt;
  if (!(thresholdAmplitude > 0) || !(thresholdAmplitude < 1)) return std::nullopt;
  // Levels are compared on a square-root scale: amplitude 0.04 gives 0.2.
  return SilenceStopPolicy{timeout, std::min(std::sqrt(thresholdAmplitude), 1.0)};
}

bool SilenceStopTracker::observe(std::optional<double> level, double dt) {
  // A missing level or too long a gap proves no silence, so counting restarts.
  const bool quiet = level && std::isfinite(*level) && std::isfinite(dt) && dt >= 0 &&
                     dt <= maximumObservationGap && *level < policy.quietBelow;
  if (!quiet) {
    silentFor = 0;
    return false;
  }
  silentFor += dt;
  return silentFor >= policy.timeout;
}

}  // namespace klovi::voice
