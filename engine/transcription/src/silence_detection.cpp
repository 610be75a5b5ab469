#include "klovi/transcription/silence_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "klovi/transcription/environment_values.h"

namespace klovi::engine {
namespace {

// The run length in samples, or absent when no run can ever be long enough.
std::optional<std::int64_t> minimumRun(double sampleRate, double minimumSeconds) {
  const double samples = std::floor(sampleRate * minimumSeconds);
  if (std::isnan(samples)) return std::nullopt;
  if (samples <= 0) return 0;
  // 2^62 samples is far beyond any track; larger counts (and infinity) could
  // not be held in a 64-bit count and can never be reached anyway.
  if (samples >= 4611686018427387904.0) return std::nullopt;
  return static_cast<std::int64_t>(samples);
}

// The number after `tag` and optional white space in the first place of
// `line` where such a number text ([-0-9.]+) follows the tag; absent when
// there is none or it does not read as a number.
std::optional<double> taggedNumber(std::string_view line, std::string_view tag) {
  size_t from = 0;
  while (true) {
    size_t at = line.find(tag, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + tag.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' ||
                               line[i] == '\v' || line[i] == '\f')) {
      ++i;
    }
    size_t begin = i;
    while (i < line.size() &&
           (line[i] == '-' || line[i] == '.' || (line[i] >= '0' && line[i] <= '9'))) {
      ++i;
    }
    if (i > begin) {
      std::string number(line.substr(begin, i - begin));
      char* end = nullptr;
      double value = std::strtod(number.c_str(), &end);
      if (end != number.c_str() + number.size()) return std::nullopt;
      return value;
    }
    from = at + 1;
  }
}

}  // namespace

SilenceDetector::SilenceDetector(double sampleRate, double noiseDB, double minimumSeconds)
    : sampleRate_(sampleRate),
      floor_(static_cast<float>(std::pow(10.0, noiseDB / 20.0))),
      minimumRun_(minimumRun(sampleRate, minimumSeconds)) {}

void SilenceDetector::feed(std::span<const float> samples) {
  if (!(sampleRate_ > 0) || !minimumRun_) return;
  for (const float sample : samples) {
    const std::int64_t i = position_++;
    if (std::fabs(sample) < floor_) {
      if (!open_) {
        open_ = true;
        runStart_ = i;
      }
    } else if (open_) {
      if (i - runStart_ >= *minimumRun_) {
        intervals_.push_back(
            {static_cast<double>(runStart_) / sampleRate_, static_cast<double>(i) / sampleRate_});
      }
      open_ = false;
    }
  }
}

std::vector<SilenceInterval> SilenceDetector::intervals() const {
  std::vector<SilenceInterval> all = intervals_;
  // Silence that lasts to the end has no loud sample to close it; without
  // this, a microphone muted for the rest of a meeting never counts.
  if (open_ && position_ - runStart_ >= *minimumRun_) {
    all.push_back({static_cast<double>(runStart_) / sampleRate_,
                   static_cast<double>(position_) / sampleRate_});
  }
  return all;
}

std::vector<SilenceInterval> silenceIntervals(std::span<const float> samples, double sampleRate,
                                              double noiseDB, double minimumSeconds) {
  SilenceDetector detector(sampleRate, noiseDB, minimumSeconds);
  detector.feed(samples);
  return detector.intervals();
}

bool MicVAD::isEnabled(platform::Environment& env) {
  return environmentFlag("KLOVI_MIC_VAD_ENABLED", kDefaultEnabled, env);
}

double MicVAD::noiseDB(platform::Environment& env) {
  return environmentDouble("KLOVI_MIC_VAD_NOISE_DB", kDefaultNoiseDB, env);
}

double MicVAD::minimumSilenceSeconds(platform::Environment& env) {
  return environmentDouble("KLOVI_MIC_VAD_MIN_SILENCE_SECONDS", kDefaultMinimumSilenceSeconds, env);
}

double MicVAD::dropThreshold(platform::Environment& env) {
  return environmentDouble("KLOVI_MIC_VAD_DROP_THRESHOLD", kDefaultDropThreshold, env);
}

double MicVAD::silenceFraction(double start, double end,
                               const std::vector<SilenceInterval>& silence) {
  const double span = end - start;
  if (!(span > 0)) return 0;
  double covered = 0;
  for (const SilenceInterval& interval : silence) {
    const double overlap = std::min(end, interval.end) - std::max(start, interval.start);
    if (overlap > 0) covered += overlap;
  }
  return std::min(covered / span, 1.0);
}

std::vector<Segment> MicVAD::dropSilentMicSegments(const std::vector<Segment>& segments,
                                                   const std::vector<SilenceInterval>& silence,
                                                   std::optional<double> threshold,
                                                   platform::Environment& env) {
  if (segments.empty()) return {};
  if (silence.empty()) return segments;
  const double limit = threshold ? *threshold : dropThreshold(env);
  std::vector<Segment> kept;
  kept.reserve(segments.size());
  for (const Segment& s : segments) {
    auto start = s.start();
    if (s.speaker() != "me" || !start) {
      kept.push_back(s);
      continue;
    }
    const double end = s.end().value_or(*start);
    if (limit <= silenceFraction(*start, end, silence)) continue;
    kept.push_back(s);
  }
  return kept;
}

std::vector<SilenceInterval> MicVAD::parseSilenceLog(std::string_view log, double trackEnd) {
  std::vector<SilenceInterval> intervals;
  bool hasPending = false;
  double pending = 0;
  size_t begin = 0;
  while (begin <= log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(begin, end - begin);
    if (auto start = taggedNumber(line, "silence_start:")) {
      pending = *start;
      hasPending = true;
    } else if (auto stop = taggedNumber(line, "silence_end:")) {
      if (hasPending) {
        intervals.push_back({pending, *stop});
        hasPending = false;
      }
    }
    begin = end + 1;
  }
  // A detector that reaches the end of the track while still quiet prints
  // no end for its last start.
  if (hasPending && pending < trackEnd) intervals.push_back({pending, trackEnd});
  return intervals;
}

}  // namespace klovi::engine
