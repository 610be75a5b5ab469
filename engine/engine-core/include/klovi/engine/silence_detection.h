// MicVAD: finds where the microphone track stayed below its noise floor and
// drops the "me" segments that lie mostly inside those stretches.
//
// Pure functions of their input (and, where stated, the process environment
// at the moment of the call); safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "klovi/engine/segment.h"

namespace klovi::engine {

// A stretch of silence in seconds from the track's first sample; start < end.
struct SilenceInterval {
  double start = 0;
  double end = 0;
  bool operator==(const SilenceInterval&) const = default;
};

// Finds the stretches of at least `minimumSeconds` whose samples all have an
// absolute value strictly below 10^(noiseDB / 20) (a sample at exactly the
// floor is loud). Each interval ends at the first loud sample after it;
// silence still open at the last sample is not reported. No samples or a
// sample rate of 0 or less give no intervals. A minimum of 0 or less lets
// any quiet run count; a minimum longer than any track (infinite, or too
// large to count in samples) finds none, and so does one that is not a
// number: an unreadable setting must not remove speech.
std::vector<SilenceInterval> silenceIntervals(std::span<const float> samples,
                                              double sampleRate, double noiseDB,
                                              double minimumSeconds);

class MicVAD {
 public:
  MicVAD() = delete;

  // Defaults of the settings, and the settings as read from the environment
  // now: KLOVI_MIC_VAD_ENABLED, KLOVI_MIC_VAD_NOISE_DB,
  // KLOVI_MIC_VAD_MIN_SILENCE_SECONDS, KLOVI_MIC_VAD_DROP_THRESHOLD.
  static constexpr bool kDefaultEnabled = true;
  static constexpr double kDefaultNoiseDB = -35;
  static constexpr double kDefaultMinimumSilenceSeconds = 1;
  static constexpr double kDefaultDropThreshold = 0.7;
  static bool isEnabled();
  static double noiseDB();
  static double minimumSilenceSeconds();
  static double dropThreshold();

  // Drops each "me" segment with a start whose silent share is at least the
  // threshold; an absent threshold is read from KLOVI_MIC_VAD_DROP_THRESHOLD
  // at the call (not read at all for an empty list or no intervals). Other
  // segments are kept. Returns the kept segments in input order.
  static std::vector<Segment> dropSilentMicSegments(
      const std::vector<Segment>& segments,
      const std::vector<SilenceInterval>& silence,
      std::optional<double> threshold = std::nullopt);

  // The share of [start, end] that the intervals cover (overlaps summed as
  // they are), at most 1; 0 when end - start is not positive.
  static double silenceFraction(double start, double end,
                                const std::vector<SilenceInterval>& silence);

  // Reads intervals from a silence detector's text log: lines holding
  // "silence_start: <n>" and "silence_end: <n>". An end without a pending
  // start is ignored; a start that no end follows is dropped.
  static std::vector<SilenceInterval> parseSilenceLog(std::string_view log);
};

}  // namespace klovi::engine
