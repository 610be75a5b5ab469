// MicVAD: finds where the microphone track stayed below its noise floor and
// drops the "me" segments that lie mostly inside those stretches.
//
// Pure functions of their input (and, where stated, the environment they are
// given, the process's own by default, at the moment of the call); safe on
// any thread. SilenceDetector is the same measurement kept as state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "klovi/platform/environment.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

// A stretch of silence in seconds from the track's first sample; start < end.
struct SilenceInterval {
  double start = 0;
  double end = 0;
  bool operator==(const SilenceInterval&) const = default;
};

// Measures silence over a track handed in pieces, in track order: after the
// last piece, intervals() holds exactly what silenceIntervals() gives for
// the whole track at once, so a long track never has to be in memory whole.
// Not thread-safe; one detector per track.
class SilenceDetector {
 public:
  SilenceDetector(double sampleRate, double noiseDB, double minimumSeconds);

  // The next samples of the track, right after those of the previous call.
  void feed(std::span<const float> samples);

  // The intervals of the samples fed so far, in time order, in seconds from
  // the track's first sample. A quiet run still open at the last sample fed
  // (long enough) ends there, as the track does when no piece follows.
  std::vector<SilenceInterval> intervals() const;

 private:
  double sampleRate_;
  float floor_ = 0;
  std::optional<std::int64_t> minimumRun_;  // absent: no run is ever long enough
  std::int64_t position_ = 0;               // index of the next sample fed
  bool open_ = false;
  std::int64_t runStart_ = 0;
  std::vector<SilenceInterval> intervals_;
};

// Finds the stretches of at least `minimumSeconds` whose samples all have an
// absolute value strictly below 10^(noiseDB / 20) (a sample at exactly the
// floor is loud). Each interval ends at the first loud sample after it, or
// at the track's end when silence lasts to the last sample (a microphone
// muted for the rest of the meeting, or digital zeros throughout, is
// silent there too). No samples or a
// sample rate of 0 or less give no intervals. A minimum of 0 or less lets
// any quiet run count; a minimum longer than any track (infinite, or too
// large to count in samples) finds none, and so does one that is not a
// number: an unreadable setting must not remove speech.
std::vector<SilenceInterval> silenceIntervals(std::span<const float> samples, double sampleRate,
                                              double noiseDB, double minimumSeconds);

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
  static bool isEnabled(platform::Environment& env);
  static double noiseDB(platform::Environment& env);
  static double minimumSilenceSeconds(platform::Environment& env);
  static double dropThreshold(platform::Environment& env);

  // Drops each "me" segment with a start whose silent share is at least the
  // threshold; an absent threshold is read from KLOVI_MIC_VAD_DROP_THRESHOLD
  // at the call (not read at all for an empty list or no intervals). Other
  // segments are kept. Returns the kept segments in input order.
  static std::vector<Segment> dropSilentMicSegments(const std::vector<Segment>& segments,
                                                    const std::vector<SilenceInterval>& silence,
                                                    std::optional<double> threshold,
                                                    platform::Environment& env);

  // The share of [start, end] that the intervals cover (overlaps summed as
  // they are), at most 1; 0 when end - start is not positive.
  static double silenceFraction(double start, double end,
                                const std::vector<SilenceInterval>& silence);

  // Reads intervals from a silence detector's text log: lines holding
  // "silence_start: <n>" and "silence_end: <n>". An end without a pending
  // start is ignored; a start that no end follows ends at `trackEnd` (the
  // track's length in seconds), or is dropped when that is not after it.
  static std::vector<SilenceInterval> parseSilenceLog(std::string_view log, double trackEnd);
};

}  // namespace klovi::engine
