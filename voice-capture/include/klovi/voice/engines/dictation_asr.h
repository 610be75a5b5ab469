// voice::DictationASR: what every dictation speech engine offers. Dictation
// and quick notes turn a finished audio file into text through one of the
// engines: the engine process (SondrelASR, klovi-engine as a child) or the
// in-process model (ParakeetASR). The provider (dictation_asr_provider.h)
// chooses and builds them.
//
// Every call that "may wait" blocks its calling thread; transcriptions and
// warm-ups end early, with DictationASRError::cancelled, once `stop` is
// requested before their engine job starts. The defaults below are what an
// engine gets for a requirement it does not provide itself.
//
// Threading: engines are shared objects (std::shared_ptr) whose operations
// are serialised on their own state and may be called from any thread;
// while one operation waits, another may run. `onPhase` is called from any
// thread, any number of times, while a transcription runs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "klovi/library/speech_model_wait.h"
#include "klovi/voice/engines/dictation_asr_values.h"
#include "klovi/voice/engines/quick_note_capture_id.h"
#include "klovi/voice/engines/speech_model_facts.h"

namespace klovi::voice {

using ASRPhaseObserver = std::function<void(ASRModelPhase)>;
using TranscribeResult = std::expected<std::string, DictationASRError>;

class DictationASR {
 public:
  virtual ~DictationASR() = default;

  // Whether the engine could recognise audio while it is captured; every
  // transcription here is of a finished file.
  virtual bool supportsStreaming() const = 0;

  // Prepares the engine for its first transcription; fails when the engine
  // cannot work. May wait.
  [[nodiscard]] virtual std::expected<void, DictationASRError> warm(std::stop_token stop = {}) = 0;

  // Drops a warm-up that has not yet succeeded, so that the next warm()
  // starts afresh; a completed warm-up is kept. Default: nothing.
  virtual void invalidateWarm() {}

  // A capture with this id starts, was given up in an orderly way, or
  // everything pre-started must go at once without waiting (quit). Only the
  // engine-process engine acts on them. Default: nothing.
  virtual void beginCapture(QuickNoteCaptureID capture) { (void)capture; }
  virtual void abandonCapture(QuickNoteCaptureID capture) { (void)capture; }
  virtual void abandonCaptureNow() {}

  // Switches a long-lived warm engine on or off. Default: nothing.
  virtual void setWarmEngine(bool enabled) { (void)enabled; }

  // How the most recent successful transcription was served, for logs.
  // Defaults: no route; a report of lastTranscribeRoute() and no note.
  virtual std::optional<DictationTranscribeRoute> lastTranscribeRoute() { return std::nullopt; }
  virtual DictationTranscribeReport lastTranscribeReport() {
    return {lastTranscribeRoute(), std::nullopt};
  }

  // The text recognised in the finished audio file at `file`, untrimmed.
  // The richer forms default to the plainer: `onPhase` is then never
  // called and `capture` is ignored. May wait.
  [[nodiscard]] virtual TranscribeResult transcribe(const std::string& file,
                                                    std::stop_token stop = {}) = 0;
  [[nodiscard]] virtual TranscribeResult transcribe(const std::string& file,
                                                    const ASRPhaseObserver& onPhase,
                                                    std::stop_token stop = {}) {
    (void)onPhase;
    return transcribe(file, stop);
  }
  [[nodiscard]] virtual TranscribeResult transcribe(const std::string& file,
                                                    std::optional<QuickNoteCaptureID> capture,
                                                    const ASRPhaseObserver& onPhase,
                                                    std::stop_token stop = {}) {
    (void)capture;
    return transcribe(file, onPhase, stop);
  }

  // The time limit in seconds a caller gives one transcription unless it
  // was configured with its own. Default: 600.
  virtual double transcribeDeadline() const { return 600; }

  // What the engine waits for while a transcription reports
  // waitingForDownload: the facts of its newest failed fetch of the speech
  // model. Default: none (an engine that never waits for a download).
  virtual std::optional<library::SpeechModelWait> modelWait() { return std::nullopt; }

  // The speech model a transcription would load now and whether it is on
  // disk, for an engine whose warm() does not load it. Default: none (a
  // successful warm() has the model).
  virtual std::optional<SpeechModelFacts> speechModel() { return std::nullopt; }
};

}  // namespace klovi::voice
