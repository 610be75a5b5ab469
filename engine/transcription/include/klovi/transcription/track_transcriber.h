// TrackTranscriber: turns the samples of one audio track into timed segments
// and the language the model heard. The transcription run takes any
// implementation; SondrelTranscriber is the on-device one.
//
// Callers never have two calls in flight on one transcriber object, but the
// progress function may be called from the transcriber's own threads. A
// transcriber that can hear two tracks at once hands out lanes (see lane()):
// calls on different lanes of one transcriber may overlap.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "klovi/transcription/engine_error.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

// The result of one track: segments in the model's order, times counted from
// the track's first sample, no speaker; and the language code the model
// reported, if any.
struct TrackResult {
  std::vector<Segment> segments;
  std::optional<std::string> language;
};

class TrackTranscriber {
 public:
  // Receives the end time in seconds of the latest decoded segments; must be
  // safe to call from any thread.
  using Progress = std::function<void(double seconds)>;

  virtual ~TrackTranscriber() = default;

  // Transcribes mono float samples at 16 kHz. No samples give no segments
  // and no language without running the model. Fails with kModelFailed when
  // the model fails; nothing partial is returned. Blocks until done.
  [[nodiscard]] virtual std::expected<TrackResult, EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) = 0;

  // Transcribes a later piece of a track that is transcribed in pieces;
  // `language` is what the model reported for the track's first piece
  // (absent when it reported none). A transcriber with its own language hint
  // keeps its hint; one that detects the language takes this one instead of
  // detecting it again, so the whole track is heard as one language. Results
  // and failures as transcribe(); the default is transcribe().
  [[nodiscard]] virtual std::expected<TrackResult, EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) {
    (void)language;
    return transcribe(samples, progress);
  }

  // A transcriber for lane `index` of `lanes` tracks transcribed at the same
  // time: it answers exactly as this one would, on its share of this one's
  // cores, and its calls may overlap those of the other lanes. Null when this
  // transcriber hears one track at a time (the default); the caller then
  // runs its tracks one after the other on this one. Requires: index <
  // lanes; this transcriber outlives the lane.
  [[nodiscard]] virtual std::unique_ptr<TrackTranscriber> lane(unsigned index, unsigned lanes) {
    (void)index;
    (void)lanes;
    return nullptr;
  }
};

}  // namespace klovi::engine
