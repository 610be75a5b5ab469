#include "klovi/transcription/sondrel_transcriber.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include "klovi/platform/unicode.h"
#include "klovi/transcription/speech_library_log.h"
#include "whisper.h"

namespace klovi::engine {
namespace {

constexpr int kMaxWorkers = 16;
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

}  // namespace

std::expected<std::unique_ptr<SondrelTranscriber>, EngineError> SondrelTranscriber::create(
    const WhisperModelSource& source, std::optional<std::string> language,
    platform::Environment& env) {
  internal::routeSpeechLibraryLog(env);
  if (source.kind == WhisperModelSource::Kind::kRemote) {
    return std::unexpected(EngineError::modelFailed("speech model " + source.value +
                                                    " has no whole model file in its folder"));
  }
  const std::string file =
      (std::filesystem::path(source.value) / LocalModelResolver::kModelFileName).string();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* context = whisper_init_from_file_with_params(file.c_str(), params);
  if (context == nullptr) {
    return std::unexpected(EngineError::modelFailed("cannot load the speech model " + file));
  }
  return std::unique_ptr<SondrelTranscriber>(new SondrelTranscriber(context, std::move(language)));
}

SondrelTranscriber::~SondrelTranscriber() { whisper_free(context_); }

std::expected<TrackResult, EngineError> SondrelTranscriber::transcribe(
    std::span<const float> samples, const Progress& progress) {
  return run(samples, progress, language_);
}

std::expected<TrackResult, EngineError> SondrelTranscriber::transcribeContinuing(
    std::span<const float> samples, const Progress& progress,
    const std::optional<std::string>& language) {
  return run(samples, progress, language_ ? language_ : language);
}

std::expected<TrackResult, EngineError> SondrelTranscriber::run(
    std::span<const float> samples, const Progress& progress,
    const std::optional<std::string>& language) {
  if (samples.empty()) return TrackResult{};
  std::lock_guard<std::mutex> lock(mutex_);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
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
  if (int rc = whisper_full(context_, params, samples.data(), static_cast<int>(samples.size()));
      rc != 0) {
    return std::unexpected(
        EngineError::modelFailed("the speech model failed (" + std::to_string(rc) + ")"));
  }

  TrackResult result;
  const int count = whisper_full_n_segments(context_);
  const whisper_token eot = whisper_token_eot(context_);
  result.segments.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    SondrelSegmentFields fields;
    fields.start = static_cast<float>(whisper_full_get_segment_t0(context_, i)) * 0.01f;
    fields.end = static_cast<float>(whisper_full_get_segment_t1(context_, i)) * 0.01f;
    fields.text = validUtf8(whisper_full_get_segment_text(context_, i));
    fields.noSpeechProb = whisper_full_get_segment_no_speech_prob(context_, i);
    fields.compressionRatio = compressionRatio(fields.text);
    float logprobSum = 0;
    int textTokens = 0;
    const int tokens = whisper_full_n_tokens(context_, i);
    for (int t = 0; t < tokens; ++t) {
      const whisper_token_data data = whisper_full_get_token_data(context_, i, t);
      if (data.id >= eot) continue;  // special and timestamp tokens
      logprobSum += data.plog;
      ++textTokens;
    }
    fields.avgLogprob = textTokens > 0 ? logprobSum / static_cast<float>(textTokens) : 0.0f;
    result.segments.push_back(Segment::fromFields(fields));
  }
  // A piece under 100 ms returns before the model runs and would report
  // the language of the previous call; a language given is what the model
  // reports for a piece long enough, so it stands for the short one too.
  int languageId = language ? whisper_lang_id(language->c_str()) : -1;
  if (languageId < 0) languageId = whisper_full_lang_id(context_);
  if (languageId >= 0) {
    if (const char* code = whisper_lang_str(languageId)) result.language = code;
  }
  return result;
}

}  // namespace klovi::engine
