#include "klovi/voice/engines/parakeet_asr.h"

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/sondrel_transcriber.h"

namespace klovi::voice {

struct ParakeetASR::Private {};

std::shared_ptr<ParakeetASR> ParakeetASR::make(platform::Services services, Options options) {
  return std::make_shared<ParakeetASR>(Private{}, services, std::move(options));
}

ParakeetASR::ParakeetASR(Private, platform::Services services, Options options)
    : services_(services), options_(std::move(options)), tasks_(TaskGroup::make()) {
  if (options_.modelRoot.empty()) {
    options_.modelRoot = engine::LocalModelResolver::defaultRoot(services_.env);
  }
  if (options_.model.empty()) options_.model = engine::LocalModelResolver::kDefaultModel;
}

ParakeetASR::~ParakeetASR() {
  {
    std::lock_guard lock(mu_);
    warmStop_.request_stop();
  }
  tasks_->waitIdle();
}

std::int64_t ParakeetASR::warmGeneration() {
  std::lock_guard lock(mu_);
  return warmGeneration_;
}

std::pair<ParakeetASR::WarmTask, std::int64_t> ParakeetASR::ensureWarmTask() {
  std::lock_guard lock(mu_);
  if (warmTask_) return {*warmTask_, warmGeneration_};
  const std::int64_t generation = ++warmGeneration_;
  warmStop_ = std::stop_source();
  // `this` outlives the task: the destructor waits for it.
  warmTask_ = WarmTask::start(*tasks_, [this, generation, stop = warmStop_.get_token()] {
    return performWarm(generation, stop);
  });
  return {*warmTask_, generation};
}

ParakeetASR::WarmResult ParakeetASR::warm(std::stop_token stop) {
  auto [task, generation] = ensureWarmTask();
  std::optional<WarmResult> result;
  while (!(result = task.waitFor(services_.clock, std::chrono::milliseconds(50)))) {
    if (stop.stop_requested()) return std::unexpected(DictationASRError::cancelled());
  }
  if (!*result) {
    std::lock_guard lock(mu_);
    if (generation == warmGeneration_) warmTask_.reset();
  }
  return *result;
}

void ParakeetASR::invalidateWarm() {
  std::lock_guard lock(mu_);
  if (succeededGeneration_ == warmGeneration_ || !warmTask_) return;
  warmStop_.request_stop();
  warmTask_.reset();
  ++warmGeneration_;
}

ParakeetASR::WarmResult ParakeetASR::performWarm(std::int64_t generation, std::stop_token stop) {
  if (options_.warmBodyOverride) {
    if (auto done = options_.warmBodyOverride(stop); !done) {
      return std::unexpected(
          DictationASRError::transcriptionFailed("Parakeet model load failed: " + done.error()));
    }
  } else if (auto loaded = fetchAndLoad(stop); !loaded) {
    return std::unexpected(
        DictationASRError::transcriptionFailed("Parakeet model load failed: " + loaded.error()));
  }
  std::lock_guard lock(mu_);
  if (generation == warmGeneration_) succeededGeneration_ = generation;
  return {};
}

std::expected<void, std::string> ParakeetASR::fetchAndLoad(std::stop_token stop) {
  using engine::LocalModelResolver;
  engine::WhisperModelSource source =
      LocalModelResolver::resolve(services_.fs, options_.model, options_.modelRoot);
  if (source.kind == engine::WhisperModelSource::Kind::kRemote) {
    std::optional<std::string> staging =
        engine::ModelDownloadStaging::createUserTemporaryDirectory(services_.fs, services_.env);
    if (!staging) return std::unexpected("cannot create the folder for partial model downloads");
    engine::HubClientOptions hub;
    hub.stagingDirectory = *staging;
    engine::readHubEnvironment(services_.env, hub);
    engine::ModelHubClient client(services_.http, services_.fs, hub);
    auto folder = engine::SpeechModelFetch::fetch(client, options_.model, options_.modelRoot);
    if (!folder) return std::unexpected(folder.error().description);
    source = engine::WhisperModelSource::localFolder(*folder);
  }
  if (stop.stop_requested()) return std::unexpected(std::string("the warm-up was cancelled"));
  auto transcriber =
      engine::SondrelTranscriber::create(services_.fs, source, options_.language, services_.env);
  if (!transcriber) return std::unexpected(transcriber.error().description());
  std::lock_guard lock(mu_);
  manager_ = std::shared_ptr<engine::SondrelTranscriber>(std::move(*transcriber));
  return {};
}

TranscribeResult ParakeetASR::transcribe(const std::string& file, std::stop_token stop) {
  if (!services_.fs.stat(file)) {
    return std::unexpected(DictationASRError::audioFileNotFound(file));
  }
  if (auto warmed = warm(stop); !warmed) return std::unexpected(warmed.error());
  if (stop.stop_requested()) return std::unexpected(DictationASRError::cancelled());
  std::shared_ptr<engine::SondrelTranscriber> manager;
  {
    std::lock_guard lock(mu_);
    manager = manager_;
  }
  if (!manager) {
    return std::unexpected(
        DictationASRError::transcriptionFailed("Parakeet manager missing after warm()"));
  }
  auto source = engine::TrackSource::open(services_.fs, file);
  if (!source)
    return std::unexpected(DictationASRError::transcriptionFailed(source.error().description()));
  auto samples = source->samples(0);
  if (!samples) {
    return std::unexpected(DictationASRError::transcriptionFailed(samples.error().description()));
  }
  auto result = manager->transcribe(*samples, [](double) {});
  if (!result) {
    return std::unexpected(DictationASRError::transcriptionFailed(result.error().description()));
  }
  // The model's own text: its segments as it wrote them, one after another.
  std::string text;
  for (const engine::Segment& segment : result->segments) text += segment.text().value_or("");
  return text;
}

}  // namespace klovi::voice
