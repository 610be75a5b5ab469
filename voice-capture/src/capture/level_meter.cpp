/*
 * Peak hold for a level: a louder sample shows at once, otherwise the previous value falls
 * linearly with elapsed time, never below zero.
 */
#include "klovi/voice/capture/level_meter.h"

#include <algorithm>
#include <cmath>

namespace klovi::voice {

double LevelMeter::hold(std::optional<double> previous, double sample, double dt) {
  const auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  const double s = clamp(sample);
  if (!previous) return s;
  const double p = clamp(*previous);
  // Without a usable elapsed time nothing decays.
  if (!(dt > 0) || !std::isfinite(dt)) return std::max(s, p);
  return std::max(s, std::max(p - releasePerSecond * dt, 0.0));
}

}  // namespace klovi::voice
