// voice::ParakeetASR: the dictation engine that runs inside the application
// (backend "parakeet", and the fallback when no engine program is there).
// It stands on the engine's transcription library: its warm-up fetches the
// speech model from the model hub when it is not on disk (the default
// speech model, under the speech-model folder), then loads it once (a
// whisper.cpp context); a transcription runs the engine's transcription
// run on that context, both tracks of a recording (the others' and the
// microphone's) with its cleaning pass, and answers the transcript's text
// as the engine-process engine reads it (EngineTranscriptJSON). The
// warm-up is shared by every caller who waits for it; a success is kept for
// the engine's life, a failure forgotten so that the next call retries.
//
// Like every klovi-engine, it holds the model-load lock
// (<HOME>/Documents/huggingface/models/velmarin/.klovi-model-load.lock)
// while it fetches and loads the model and while each transcription runs
// it, waiting for another holder (polling once a second, at most 4 hours
// for the warm-up; a transcription's caller bounds its own wait).
//
// Model phases: a transcription's `onPhase` hears the warm-up it waits for
// (the phase it is in when the transcription starts, then each later one:
// preparing, waitingForLock while another holder has the lock, downloading
// while the model is fetched, ready once loaded), and waitingForLock then
// ready when its own run waits for the lock. A transcription after a
// finished warm-up that finds the lock free hears nothing. No capture
// handling, no route, a deadline of 600 s: the interface's defaults.
//
// Threading: a shared object; every operation may run on any thread; warm-up
// and transcriptions block their callers. Transcriptions share the loaded
// model, one at a time (each holds the lock); `onPhase` is called on the
// warm-up's thread or the caller's, never after its transcription returned.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/platform/services.h"
#include "klovi/voice/engines/background_task.h"
#include "klovi/voice/engines/dictation_asr.h"

namespace klovi::engine {
class SondrelTranscriber;
}

namespace klovi::voice {

class ParakeetASR final : public DictationASR {
 public:
  using WarmResult = std::expected<void, DictationASRError>;
  // Replaces the fetch and load of the warm-up (tests).
  using WarmBody = std::function<std::expected<void, std::string>(std::stop_token)>;

  struct Options {
    // The speech models' root; empty: ~/Documents/huggingface of the
    // services' environment.
    std::string modelRoot;
    // The model's folder name; empty: the default speech model.
    std::string model;
    // The language hint; none lets the model detect it.
    std::optional<std::string> language;
    WarmBody warmBodyOverride;
  };

  // Requires: the services outlive the engine; `services.http` reaches the
  // model hub (HF_ENDPOINT and HF_TOKEN of `services.env` apply).
  static std::shared_ptr<ParakeetASR> make(platform::Services services, Options options = {});
  ~ParakeetASR() override;

  bool supportsStreaming() const override { return false; }

  // The shared warm-up. Error: transcriptionFailed "Parakeet model load
  // failed: " and why the fetch or the load failed; cancelled when `stop`
  // was requested before it ended (the warm-up itself carries on). Blocks.
  [[nodiscard]] WarmResult warm(std::stop_token stop = {}) override;
  // Drops a warm-up that has not succeeded, so the next one starts afresh.
  void invalidateWarm() override;

  using DictationASR::transcribe;
  // Errors: audioFileNotFound (before any warm-up), the warm-up's,
  // cancelled (also while waiting for the lock), transcriptionFailed
  // "Parakeet manager missing after warm()", the lock's description, or the
  // run's (reading the recording, the model). Blocks.
  [[nodiscard]] TranscribeResult transcribe(const std::string& file,
                                            std::stop_token stop = {}) override;
  [[nodiscard]] TranscribeResult transcribe(const std::string& file,
                                            const ASRPhaseObserver& onPhase,
                                            std::stop_token stop = {}) override;

  // How many warm-ups have begun (tests).
  std::int64_t warmGeneration();

  struct Private;
  ParakeetASR(Private, platform::Services services, Options options);

 private:
  using WarmTask = Task<WarmResult>;
  std::pair<WarmTask, std::int64_t> ensureWarmTask();
  WarmResult performWarm(std::int64_t generation, std::stop_token stop);
  std::expected<void, std::string> fetchAndLoad(std::int64_t generation, std::stop_token stop);
  // The phase of warm-up `generation`, kept while it is the current one and
  // told to every transcription waiting for it.
  void notePhase(ASRModelPhase phase, std::int64_t generation);
  // Runs one transcription under the lock.
  TranscribeResult run(const std::string& file, engine::SondrelTranscriber& manager,
                       const ASRPhaseObserver& onPhase, std::stop_token stop);

  platform::Services services_;
  Options options_;
  std::shared_ptr<TaskGroup> tasks_;

  // Held while phases are told, and to add or remove a listener, so that a
  // removed one is never called again.
  std::mutex listenersMu_;
  std::map<std::uint64_t, ASRPhaseObserver> listeners_;
  std::uint64_t nextListener_ = 1;

  std::mutex mu_;                       // guards every field below
  std::optional<ASRModelPhase> phase_;  // of the current warm-up
  std::shared_ptr<engine::SondrelTranscriber> manager_;
  std::optional<WarmTask> warmTask_;
  std::stop_source warmStop_;
  std::int64_t warmGeneration_ = 0;
  std::optional<std::int64_t> succeededGeneration_;
};

}  // namespace klovi::voice
