// SpeechWarmupKit: the speech engine as the warm-up drives it. The warm-up
// creates one instance per attempt on the model's source, then asks it to
// prewarm and load the model, and reads the time each stage took.
//
// SpeechWarmupKit::whisper(env, clock, fetch) is the real one, on
// whisper.cpp. An instance is used by one thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/engine/warmup_error.h"
#include "klovi/engine/warmup_timings.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"

namespace klovi::engine {

class SpeechWarmupKit {
 public:
  class Instance {
   public:
    virtual ~Instance() = default;
    // Prewarms, then loads the model; blocks until both are done. On success
    // the time each stage took. Errors: kSpeechModel.
    [[nodiscard]] virtual std::expected<WarmupTimings, WarmupError> prewarmAndLoad() = 0;
  };

  virtual ~SpeechWarmupKit() = default;

  // An instance on the source, fetching the model first when the source is
  // remote. Errors: kSpeechModel when the model cannot be had, or the
  // fetch's own error (kSpeechFetch for a download that failed).
  [[nodiscard]] virtual std::expected<std::unique_ptr<Instance>, WarmupError> create(
      const WhisperModelSource& source) = 0;

  // Brings a model that is not on disk into its folder: answers the folder,
  // or why it could not (its description one sentence for people; the kit
  // reports it as it is).
  using Fetch = std::function<std::expected<std::string, WarmupError>(std::string_view model)>;

  // The kit on whisper.cpp. A remote source is fetched with `fetch` first.
  // Its instances prepare the model file of a local folder (its
  // ggml-model.bin, which the speech library loads from its path) and let it
  // go again, timing each stage on `clock`. The library's log lines reach
  // standard error only when KLOVI_DEBUG of `env` is set. `env` and `clock`
  // must outlive the kit.
  static std::unique_ptr<SpeechWarmupKit> whisper(platform::Environment& env,
                                                  platform::Clock& clock, Fetch fetch);
};

}  // namespace klovi::engine
