#include "klovi/transcription/sondrel_transcriber.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include "klovi/platform/unicode.h"
#include "klovi/transcription/lane_threads.h"
#include "klovi/transcription/speech_library_log.h"
#include "speech_model_reader.h"
#include "whisper.h"

namespace klovi::engine {
namespace {

constexpr int kMaxWorkers = 16;
// Threads that read a large model's weights at once: on a 16-core machine
// four load a 1.6 GB model in half the time one takes, and more contend for
// the address space they fill.
constexpr unsigned kModelReaders = 4;
constexpr float kCompressionRatioThreshold = 2.4f;
constexpr float kLogProbThreshold = -1.0f;
constexpr float kNoSpeechThreshold = 0.6f;
constexpr float kTemperatureIncrement = 0.2f;
constexpr int kTopK = 5;

// The model's text may end inside a multibyte character (a token boundary);
// such bytes become U+FFFD so that the transcript is always valid UTF-8.
std::string validUtf8(const char* text) {
  if (text == nullptr) return {};
  return platform::unicode::repairedUtf8(text);
}

// The text's length over its deflated length, as the reference decoder
// measures repetitiveness.
float compressionRatio(const std::string& text) {
  if (text.empty()) return 0;
  uLongf bound = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> out(bound);
  if (compress2(out.data(), &bound, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK ||
      bound == 0) {
    return 0;
  }
  return static_cast<float>(text.size()) / static_cast<float>(bound);
}

// Every core the machine offers, up to the most the model gains from.
int allThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

struct ProgressContext {
  const TrackTranscriber::Progress* progress;
};

void onNewSegments(whisper_context* /*ctx*/, whisper_state* state, int newCount, void* user) {
  auto* context = static_cast<ProgressContext*>(user);
  if (newCount <= 0 || context->progress == nullptr || !*context->progress) return;
  const int total = whisper_full_n_segments_from_state(state);
  float latest = 0;
  for (int i = std::max(0, total - newCount); i < total; ++i) {
    latest = std::max(latest,
                      static_cast<float>(whisper_full_get_segment_t1_from_state(state, i)) * 0.01f);
  }
  (*context->progress)(static_cast<double>(latest));
}

// A lane's place among the lanes that share the cores, for the speech
// library's question before each step.
struct StepContext {
  LaneThreads* share;
  unsigned lane;
};

int onStep(whisper_context* /*ctx*/, whisper_state* /*state*/, whisper_step_kind kind, void* user) {
  auto* context = static_cast<StepContext*>(user);
  return context->share->step(context->lane, kind == WHISPER_STEP_ENCODE
                                                 ? LaneThreads::Step::kEncode
                                                 : LaneThreads::Step::kDecode);
}

}  // namespace

std::expected<std::unique_ptr<SondrelTranscriber>, EngineError> SondrelTranscriber::create(
    platform::FileSystem& fs, const WhisperModelSource& source, std::optional<std::string> language,
    platform::Environment& env) {
  internal::routeSpeechLibraryLog(env);
  if (source.kind == WhisperModelSource::Kind::kRemote) {
    return std::unexpected(EngineError::modelFailed("speech model " + source.value +
                                                    " has no whole model file in its folder"));
  }
  const std::string file =
      (std::filesystem::path(source.value) / LocalModelResolver::kModelFileName).string();
  auto opened = fs.open(file, platform::OpenOptions{.read = true});
  if (!opened) {
    return std::unexpected(EngineError::modelFailed("cannot load the speech model " + file));
  }
  internal::SpeechModelReader reader(std::move(*opened), kModelReaders);
  whisper_model_loader loader = reader.loader();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  // The weights only: each call makes the working memory it decodes on.
  whisper_context* context = whisper_init_with_params_no_state(&loader, params);
  if (context != nullptr && reader.error()) {
    // The library does not check its reads: weights that were never read
    // must not be taken for a model.
    whisper_free(context);
    return std::unexpected(EngineError::modelFailed("cannot load the speech model " + file));
  }
  // A model whose working memory cannot be made fails here, as a model that
  // cannot be read does; that first state then serves the first call.
  whisper_state* first = context != nullptr ? whisper_init_state(context) : nullptr;
  if (first == nullptr) {
    whisper_free(context);
    return std::unexpected(EngineError::modelFailed("cannot load the speech model " + file));
  }
  return std::unique_ptr<SondrelTranscriber>(
      new SondrelTranscriber(context, first, std::move(language)));
}

SondrelTranscriber::~SondrelTranscriber() {
  if (whisper_state* state = unused_.exchange(nullptr)) whisper_free_state(state);
  whisper_free(context_);
}

void SondrelTranscriber::prepareNextState() {
  if (unused_.load() != nullptr) return;
  whisper_state* made = whisper_init_state(context_);
  if (made == nullptr) return;
  whisper_state* expected = nullptr;
  if (!unused_.compare_exchange_strong(expected, made)) whisper_free_state(made);
}

class SondrelTranscriber::Lane final : public TrackTranscriber {
 public:
  Lane(SondrelTranscriber& owner, std::shared_ptr<LaneThreads> share, unsigned index)
      : owner_(owner), share_(std::move(share)), index_(index) {}

  [[nodiscard]] std::expected<TrackResult, EngineError> transcribe(
      std::span<const float> samples, const Progress& progress) override {
    return owner_.run(samples, progress, owner_.language_, threads(), sharing());
  }

  [[nodiscard]] std::expected<TrackResult, EngineError> transcribeContinuing(
      std::span<const float> samples, const Progress& progress,
      const std::optional<std::string>& language) override {
    return owner_.run(samples, progress, owner_.language_ ? owner_.language_ : language, threads(),
                      sharing());
  }

 private:
  // The lane's even share, for what the library runs outside its steps (the
  // spectrogram, a language detection).
  int threads() const {
    const int total = share_->cores();
    const int count = static_cast<int>(share_->lanes());
    return std::max(total / count + (static_cast<int>(index_) < total % count ? 1 : 0), 1);
  }
  Sharing sharing() const { return Sharing{share_.get(), index_}; }

  SondrelTranscriber& owner_;
  const std::shared_ptr<LaneThreads> share_;
  const unsigned index_;
};

std::expected<TrackResult, EngineError> SondrelTranscriber::transcribe(
    std::span<const float> samples, const Progress& progress) {
  return run(samples, progress, language_, allThreads(), Sharing{nullptr, 0});
}

std::expected<TrackResult, EngineError> SondrelTranscriber::transcribeContinuing(
    std::span<const float> samples, const Progress& progress,
    const std::optional<std::string>& language) {
  return run(samples, progress, language_ ? language_ : language, allThreads(),
             Sharing{nullptr, 0});
}

std::unique_ptr<TrackTranscriber> SondrelTranscriber::lane(unsigned index, unsigned lanes) {
  const unsigned count = std::max(lanes, 1u);
  if (index == 0 || !lanes_ || lanes_->lanes() != count) {
    lanes_ = std::make_shared<LaneThreads>(count, allThreads());
  }
  return std::make_unique<Lane>(*this, lanes_, std::min(index, count - 1));
}

std::expected<TrackResult, EngineError> SondrelTranscriber::run(
    std::span<const float> samples, const Progress& progress,
    const std::optional<std::string>& language, int threads, Sharing sharing) {
  if (samples.empty()) return TrackResult{};

  // whisper.cpp keeps its decoder buffers and caches in the state between
  // calls, where they would colour the next call's probabilities; a state
  // of its own for every call keeps each result a function of its samples
  // alone, and lets calls run side by side on the shared weights.
  whisper_state* fresh = unused_.exchange(nullptr);
  std::unique_ptr<whisper_state, StateDeleter> state(
      fresh != nullptr ? fresh : whisper_init_state(context_));
  if (!state) {
    return std::unexpected(EngineError::modelFailed("the speech model has no memory to decode in"));
  }

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = threads;
  params.translate = false;
  params.language = language ? language->c_str() : "auto";
  params.detect_language = false;
  params.temperature = 0.0f;
  params.temperature_inc = kTemperatureIncrement;
  params.greedy.best_of = kTopK;
  params.entropy_thold = kCompressionRatioThreshold;
  params.logprob_thold = kLogProbThreshold;
  params.no_speech_thold = kNoSpeechThreshold;
  params.suppress_blank = false;
  params.no_timestamps = false;
  params.token_timestamps = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_special = false;
  params.print_timestamps = false;
  ProgressContext progressContext{&progress};
  params.new_segment_callback = onNewSegments;
  params.new_segment_callback_user_data = &progressContext;

  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(EngineError::modelFailed("the track is too long for the speech model"));
  }
  StepContext stepContext{sharing.share, sharing.lane};
  if (sharing.share != nullptr) {
    params.threads_callback = onStep;
    params.threads_callback_user_data = &stepContext;
  }
  const int rc = whisper_full_with_state(context_, state.get(), params, samples.data(),
                                         static_cast<int>(samples.size()));
  if (sharing.share != nullptr) sharing.share->done(sharing.lane);
  if (rc != 0) {
    return std::unexpected(
        EngineError::modelFailed("the speech model failed (" + std::to_string(rc) + ")"));
  }

  TrackResult result;
  whisper_state* const decoded = state.get();
  const int count = whisper_full_n_segments_from_state(decoded);
  const whisper_token eot = whisper_token_eot(context_);
  result.segments.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    SondrelSegmentFields fields;
    fields.start = static_cast<float>(whisper_full_get_segment_t0_from_state(decoded, i)) * 0.01f;
    fields.end = static_cast<float>(whisper_full_get_segment_t1_from_state(decoded, i)) * 0.01f;
    fields.text = validUtf8(whisper_full_get_segment_text_from_state(decoded, i));
    fields.noSpeechProb = whisper_full_get_segment_no_speech_prob_from_state(decoded, i);
    fields.compressionRatio = compressionRatio(fields.text);
    float logprobSum = 0;
    int textTokens = 0;
    const int tokens = whisper_full_n_tokens_from_state(decoded, i);
    for (int t = 0; t < tokens; ++t) {
      const whisper_token_data data = whisper_full_get_token_data_from_state(decoded, i, t);
      if (data.id >= eot) continue;  // special and timestamp tokens
      logprobSum += data.plog;
      ++textTokens;
    }
    fields.avgLogprob = textTokens > 0 ? logprobSum / static_cast<float>(textTokens) : 0.0f;
    result.segments.push_back(Segment::fromFields(fields));
  }
  // A piece under 100 ms returns before the model runs, leaving the state's
  // default language; a language given is what the model reports for a
  // piece long enough, so it stands for the short one too.
  int languageId = language ? whisper_lang_id(language->c_str()) : -1;
  if (languageId < 0) languageId = whisper_full_lang_id_from_state(decoded);
  if (languageId >= 0) {
    if (const char* code = whisper_lang_str(languageId)) result.language = code;
  }
  return result;
}

}  // namespace klovi::engine
