#include "klovi/engine/speech_warmup_kit.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "klovi/transcription/speech_library_log.h"
#include "whisper.h"

// How the three timings map onto whisper.cpp. The speech kit this warm-up
// was designed around loads a model, "prewarms" it (a first load that makes
// the Neural Engine specialise it) and then compiles encoder and decoder;
// whisper.cpp has no compile step and keeps no compiled cache, so:
//   prewarm = reading the model file (every weight into memory) and creating
//             the decoding state (KV caches, compute buffers);
//   encoder = the first encoder pass over one window of silence: it builds
//             the encoder's compute graph and touches every encoder weight;
//   decoder = the first decoder pass over the start-of-transcript token: the
//             same for the decoder.
// Nothing of a device-specific compilation has a counterpart here; what a
// later load gains from the warm-up is the model file in the page cache.

namespace klovi::engine {
namespace {

constexpr int kMaxThreads = 16;
constexpr int kSilenceSamples = 16000;  // one second at 16 kHz

class WhisperInstance final : public SpeechWarmupKit::Instance {
 public:
  WhisperInstance(std::string file, platform::Clock& clock)
      : file_(std::move(file)), clock_(clock) {}
  ~WhisperInstance() override {
    if (state_ != nullptr) whisper_free_state(state_);
    if (context_ != nullptr) whisper_free(context_);
  }
  WhisperInstance(const WhisperInstance&) = delete;
  WhisperInstance& operator=(const WhisperInstance&) = delete;

  [[nodiscard]] std::expected<WarmupTimings, WarmupError> prewarmAndLoad() override {
    const int threads =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    WarmupTimings timings;

    auto start = clock_.monotonicNow();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    context_ = whisper_init_from_file_with_params_no_state(file_.c_str(), params);
    if (context_ == nullptr) return failure("cannot load the speech model " + file_);
    state_ = whisper_init_state(context_);
    if (state_ == nullptr) return failure("cannot create the speech model's working state");
    timings.prewarmS = platform::secondsBetween(start, clock_.monotonicNow());

    start = clock_.monotonicNow();
    const std::vector<float> silence(kSilenceSamples, 0.0f);
    if (whisper_pcm_to_mel_with_state(context_, state_, silence.data(), kSilenceSamples, threads) !=
            0 ||
        whisper_encode_with_state(context_, state_, 0, threads) != 0) {
      return failure("the speech model's encoder failed its first pass");
    }
    timings.encoderS = platform::secondsBetween(start, clock_.monotonicNow());

    start = clock_.monotonicNow();
    const whisper_token prompt = whisper_token_sot(context_);
    if (whisper_decode_with_state(context_, state_, &prompt, 1, 0, threads) != 0) {
      return failure("the speech model's decoder failed its first pass");
    }
    timings.decoderS = platform::secondsBetween(start, clock_.monotonicNow());
    return timings;
  }

 private:
  static std::unexpected<WarmupError> failure(std::string description) {
    return std::unexpected(WarmupError::speechModel(std::move(description)));
  }

  std::string file_;
  platform::Clock& clock_;
  whisper_context* context_ = nullptr;
  whisper_state* state_ = nullptr;
};

class WhisperKit final : public SpeechWarmupKit {
 public:
  WhisperKit(platform::Environment& env, platform::Clock& clock, Fetch fetch)
      : env_(env), clock_(clock), fetch_(std::move(fetch)) {}

  [[nodiscard]] std::expected<std::unique_ptr<Instance>, WarmupError> create(
      const WhisperModelSource& source) override {
    internal::routeSpeechLibraryLog(env_);
    std::string folder = source.value;
    if (source.kind == WhisperModelSource::Kind::kRemote) {
      auto fetched = fetch_(source.value);
      if (!fetched) return std::unexpected(std::move(fetched).error());
      folder = std::move(*fetched);
    }
    return std::make_unique<WhisperInstance>(
        (std::filesystem::path(folder) / LocalModelResolver::kModelFileName).string(), clock_);
  }

 private:
  platform::Environment& env_;
  platform::Clock& clock_;
  Fetch fetch_;
};

}  // namespace

std::unique_ptr<SpeechWarmupKit> SpeechWarmupKit::whisper(platform::Environment& env,
                                                          platform::Clock& clock, Fetch fetch) {
  return std::make_unique<WhisperKit>(env, clock, std::move(fetch));
}

}  // namespace klovi::engine
