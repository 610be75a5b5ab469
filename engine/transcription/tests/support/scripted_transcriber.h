// A track transcriber for the transcription tests that need known words:
// each call answers the next scripted result and reports the scripted
// progress values, and the transcriber records what it was given.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "klovi/transcription/track_transcriber.h"

namespace klovi::engine::testing {

class ScriptedTranscriber : public TrackTranscriber {
 public:
  struct Call {
    std::expected<TrackResult, EngineError> result;
    std::vector<double> progress;
  };
  explicit ScriptedTranscriber(std::vector<Call> calls) : calls_(std::move(calls)) {}

  [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override {
    sampleCounts.push_back(samples.size());
    if (next_ >= calls_.size()) return std::unexpected(EngineError::modelFailed("unscripted"));
    const Call& call = calls_[next_++];
    for (double p : call.progress) progress(p);
    return call.result;
  }

  [[nodiscard]] std::expected<TrackResult, EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) override {
    continuedIn.push_back(language);
    return transcribe(samples, progress);
  }

  // The sample count of every call, in call order.
  std::vector<size_t> sampleCounts;
  // The language handed to each continuing call, in call order.
  std::vector<std::optional<std::string>> continuedIn;

 private:
  std::vector<Call> calls_;
  size_t next_ = 0;
};

inline TrackResult said(std::vector<Segment> segments, std::optional<std::string> language) {
  return TrackResult{std::move(segments), std::move(language)};
}

}  // namespace klovi::engine::testing
