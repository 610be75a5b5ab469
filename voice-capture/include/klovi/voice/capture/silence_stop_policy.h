// voice::SilenceStopPolicy and voice::SilenceStopTracker: when a
// press-to-start capture stops on its own: after `timeout` seconds in which
// every level sample (on the meter's display scale) stayed below
// `quietBelow`. The tracker adds up the quiet time of the samples a capture
// feeds it; hold-to-talk captures never use one.
//
// Threading: plain values; any thread.
#pragma once

#include <optional>

namespace klovi::voice {

struct SilenceStopPolicy {
  // Seconds of continuous quiet; positive and finite.
  double timeout = 0;
  // Display-scale level under which a sample is quiet; in (0, 1).
  double quietBelow = 0;

  // None unless `timeout` is positive and finite and `thresholdAmplitude`
  // (a linear amplitude) lies strictly between 0 and 1; quietBelow is its
  // square root.
  static std::optional<SilenceStopPolicy> make(double timeout, double thresholdAmplitude);

  friend bool operator==(const SilenceStopPolicy&, const SilenceStopPolicy&) = default;
};

struct SilenceStopTracker {
  // A longer step between two samples is not counted as quiet.
  static constexpr double maximumObservationGap = 5.0;

  SilenceStopPolicy policy;
  double silentFor = 0;

  explicit SilenceStopTracker(SilenceStopPolicy policy) : policy(policy) {}

  // One sample `dt` seconds after the previous: a missing or not finite
  // level, a negative, not finite or over-long step, or a level at or above
  // quietBelow starts the count again (false); otherwise dt is added
  // (0 adds nothing) and the result says whether timeout is reached. It
  // keeps answering true until a sample resets it.
  bool observe(std::optional<double> level, double dt);

  friend bool operator==(const SilenceStopTracker&, const SilenceStopTracker&) = default;
};

}  // namespace klovi::voice
