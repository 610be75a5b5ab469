// voice::LevelMeter: the meter's hold-and-release smoothing: it rises to a
// louder sample at once and falls back at releasePerSecond full scales a
// second (full scale to silence in 0.4 s).
//
// Threading: pure function; any thread.
#pragma once

#include <optional>

namespace klovi::voice {

class LevelMeter {
 public:
  LevelMeter() = delete;

  static constexpr double releasePerSecond = 2.5;

  // The value shown `dt` seconds after `previous` for `sample`, both
  // clamped to 0...1 (not finite counts as 0): the sample without a
  // previous value; the larger of the two when dt is not positive and
  // finite; else max(sample, previous - releasePerSecond * dt, 0).
  static double hold(std::optional<double> previous, double sample, double dt);
};

}  // namespace klovi::voice
