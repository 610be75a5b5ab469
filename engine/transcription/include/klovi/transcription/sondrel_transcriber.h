// SondrelTranscriber: the on-device track transcriber, running a whisper.cpp
// speech model. One is created per engine process once the model source is
// known (creating it loads the model), and it serves every track of every
// job of that process.
//
// Thread-safe: calls to transcribe() are serialised on an internal lock. The
// progress function is called on the calling thread while the model runs.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/environment.h"
#include "klovi/transcription/engine_error.h"
#include "klovi/transcription/track_transcriber.h"

struct whisper_context;

namespace klovi::engine {

class SondrelTranscriber final : public TrackTranscriber {
 public:
  // Loads the model of a local folder (its ggml-model.bin). The language
  // hint, when present, is passed for every call; absent lets the model
  // detect the language. Fails with kModelFailed when the model cannot be
  // loaded, and for a remote source: the engine's verbs fetch a model into
  // its folder before they create the transcriber on it. Blocks
  // while the model loads. The speech library's log lines reach standard
  // error only when KLOVI_DEBUG of `env` is set (for the whole process).
  // The model file is loaded by the speech library from its path.
  [[nodiscard]] static std::expected<std::unique_ptr<SondrelTranscriber>, EngineError> create(
      const WhisperModelSource& source, std::optional<std::string> language,
      platform::Environment& env);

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

 private:
  std::expected<TrackResult, EngineError> run(std::span<const float> samples,
                                              const Progress& progress,
                                              const std::optional<std::string>& language);

  SondrelTranscriber(whisper_context* context, std::optional<std::string> language)
      : context_(context), language_(std::move(language)) {}

  std::mutex mutex_;
  whisper_context* context_;
  const std::optional<std::string> language_;
};

}  // namespace klovi::engine
