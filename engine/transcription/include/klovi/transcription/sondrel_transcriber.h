// SondrelTranscriber: the on-device track transcriber, running a whisper.cpp
// speech model. One is created per engine process once the model source is
// known (creating it loads the model), and it serves every track of every
// job of that process.
//
// Thread-safe: every call decodes on working memory of its own over the one
// loaded model, so calls may overlap, and a call's result never depends on
// what was transcribed before it, nor on how many threads computed it. A
// call made on the transcriber itself uses every core (at most 16); one made
// on a lane, the cores its lane is given step by step. The progress function
// is called on the calling thread while the model runs.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/transcription/engine_error.h"
#include "klovi/transcription/track_transcriber.h"

struct whisper_context;
struct whisper_state;

namespace klovi::engine {

class LaneThreads;

class SondrelTranscriber final : public TrackTranscriber {
 public:
  // Loads the model of a local folder (its ggml-model.bin). The language
  // hint, when present, is passed for every call; absent lets the model
  // detect the language. Fails with kModelFailed when the model cannot be
  // loaded, and for a remote source: the engine's verbs fetch a model into
  // its folder before they create the transcriber on it. Blocks
  // while the model loads. The speech library's log lines reach standard
  // error only when KLOVI_DEBUG of `env` is set (for the whole process).
  // The model file is read through `fs`.
  [[nodiscard]] static std::expected<std::unique_ptr<SondrelTranscriber>, EngineError> create(
      platform::FileSystem& fs, const WhisperModelSource& source,
      std::optional<std::string> language, platform::Environment& env);

  ~SondrelTranscriber() override;
  SondrelTranscriber(const SondrelTranscriber&) = delete;
  SondrelTranscriber& operator=(const SondrelTranscriber&) = delete;

  const std::optional<std::string>& language() const { return language_; }

  // Segments with start, end, text, no_speech_prob, compression_ratio and
  // avg_logprob, times from the track's first sample; the language the model
  // used. The progress function receives the largest end time of each batch
  // of new segments.
  [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override;

  // As transcribe(); without a hint of its own, the model decodes in the
  // given language instead of detecting one.
  [[nodiscard]] std::expected<TrackResult, EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) override;

  // Makes the working memory the next call decodes on, when none is
  // waiting, so that call does not spend its own time making it. Blocks
  // while it is made; one that cannot be made now is made by the call.
  void prepareNextState();

  // Lanes share the loaded model and the cores: before each encoder pass and
  // decoder step a lane is given threads by what the other lanes' models are
  // doing (LaneThreads), and its results are the same bytes as the
  // transcriber's own. lane(0, n) starts a new set of n lanes; lane(i, n)
  // for i > 0 joins the set last started.
  [[nodiscard]] std::unique_ptr<TrackTranscriber> lane(unsigned index, unsigned lanes) override;

 private:
  class Lane;
  // The lanes a call shares the cores with, and its place among them; none
  // for a call on the transcriber itself.
  struct Sharing {
    LaneThreads* share = nullptr;
    unsigned lane = 0;
  };

  [[nodiscard]] std::expected<TrackResult, EngineError> run(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language, int threads, Sharing sharing);

  SondrelTranscriber(whisper_context* context, whisper_state* unused,
                     std::optional<std::string> language)
      : context_(context), unused_(unused), language_(std::move(language)) {}

  whisper_context* context_;
  // A state made at load (or by prepareNextState) and not yet decoded on;
  // the next call takes it.
  std::atomic<whisper_state*> unused_;
  const std::optional<std::string> language_;
  // The set of lanes last started by lane(0, n).
  std::shared_ptr<LaneThreads> lanes_;
};

}  // namespace klovi::engine
