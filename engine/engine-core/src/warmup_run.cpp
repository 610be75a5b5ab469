/*
 * Warms the speech model and, when JSON progress is asked for, also completes the default summary
 * model in the local cache. runWarmup drives both steps in order, each under file locks taken
 * through ModelLoadLock, and turns any failure into one returned WarmupError. With JSON progress a
 * ticker runs beside the work from before the first lock wait, and it is stopped before the
 * closing events go out through the same emitter. A marker is written after each step that
 * succeeds. WarmupPaths::forHome derives the folders and lock files that the steps and the ticker
 * share.
 */
#include "klovi/engine/warmup_run.h"

#include <optional>
#include <utility>

#include "klovi/engine/warmup_summary_prefetcher.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/language_model_source.h"
#include "klovi/model_hub/model_load_lock.h"
#include "klovi/model_hub/model_lock_wait_watcher.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/file_util.h"
#include "speech_warmup.h"
#include "warmup_marker.h"
#include "warmup_progress_ticker.h"

namespace klovi::engine {
namespace {

using platform::joinPath;

// Opening the lock file and waiting for it both fail as a model lock error, so a caller can tell
// lock trouble from a failed load. The lock is held for the whole of warmupSpeechModel, which
// keeps another holder of the same lock file from loading at the same time.
[[nodiscard]] std::expected<WarmupTimings, WarmupError> warmSpeechModelUnderLock(
    const WarmupRequest& request, const WarmupParts& parts,
    std::chrono::steady_clock::time_point started) {
  auto opened = ModelLoadLock::open(parts.fs, request.paths.modelLoadLock);
  if (!opened) return std::unexpected(WarmupError::modelLock(opened.error().description()));
  ModelLoadLock lock = std::move(*opened);
  const std::string& model = request.model;
  const std::string& root = request.paths.modelRoot;
  // The wait is told through the callback whether the model's files are on disk yet. It counts
  // from the start of the run, not from this call.
  auto waited = waitForModelLoadLock(
      lock,
      [&parts, &model, &root] { return ModelWait::isSpeechModelOnDisk(parts.fs, model, root); },
      started, parts.clock, parts.errorLine);
  if (!waited) return std::unexpected(WarmupError::modelLock(waited.error().description()));
  auto timings = warmupSpeechModel(model, SpeechWarmupParts{parts.speechKit, parts.fs, parts.clock,
                                                            parts.errorLine, parts.pause, root});
  // Released whether the load succeeded or not; timings carries either result to the caller.
  lock.release();
  return timings;
}

// Only one warm-up at a time prefetches: a second one waits on the prefetch
// lock (at most an hour without the first finishing) before its own turn.
// The summary model's load lock keeps on-device summaries from loading the
// model while it is still being completed.
[[nodiscard]] std::expected<void, WarmupError> prefetchSummaryModel(const WarmupRequest& request,
                                                                    const WarmupParts& parts) {
  auto openedPrefetch = ModelLoadLock::open(parts.fs, request.paths.prefetchLock);
  if (!openedPrefetch) {
    return std::unexpected(WarmupError::summaryLock(openedPrefetch.error().description()));
  }
  ModelLoadLock prefetchLock = std::move(*openedPrefetch);
  if (auto waited = prefetchLock.acquire(std::nullopt, nullptr, kPrefetchLockStall, parts.clock,
                                         parts.errorLine);
      !waited) {
    return std::unexpected(WarmupError::summaryLock(waited.error().description()));
  }
  auto openedLoad = ModelLoadLock::open(parts.fs, parts.prefetcher.loadLockPath());
  if (!openedLoad) {
    prefetchLock.release();
    return std::unexpected(WarmupError::summaryLock(openedLoad.error().description()));
  }
  ModelLoadLock loadLock = std::move(*openedLoad);
  const std::string_view modelId = SummaryModelPrefetcher::kDefaultModelId;
  // The prefetch lock is already held here, so each early return from this point on gives it back
  // first.
  if (auto taken = parts.prefetcher.acquireLoadLock(loadLock, modelId, parts.errorLine); !taken) {
    prefetchLock.release();
    return taken;
  }
  auto fetched = parts.prefetcher.prefetch(modelId);
  // Both locks are released, in the reverse of the order they were taken, before the result is
  // looked at. A failed fetch therefore leaves neither held and writes no marker.
  loadLock.release();
  prefetchLock.release();
  if (!fetched) return fetched;
  writeWarmupMarker(parts.fs, request.paths.markerFolder, kSummaryMarkerKey, modelId,
                    parts.errorLine);
  return {};
}

}  // namespace

WarmupPaths WarmupPaths::forHome(std::string_view home, std::string_view model) {
  WarmupPaths paths;
  paths.modelRoot = joinPath(home, "Documents/huggingface");
  paths.markerFolder = joinPath(paths.modelRoot, "models/velmarin");
  // Must name the folder the speech download fills, since the ticker measures progress there. The
  // folder name is the resolver's prefix followed by the model, the same text runWarmup later
  // stores in the speech marker.
  paths.speechFolder = joinPath(
      paths.markerFolder,
      "sondrel-coreml/" + std::string(LocalModelResolver::kFolderPrefix) + std::string(model));
  paths.modelLoadLock = joinPath(paths.markerFolder, ".klovi-model-load.lock");
  // The cache folder of the GGUF build the default summary model is fetched
  // as: that is where its bytes arrive.
  paths.summaryFolder = HubSnapshotResolver::repoDirectory(
      LanguageModelSource::forModel(HubSummaryModelPrefetcher::kDefaultModelId).repository,
      joinPath(home, ".cache/huggingface/hub"));
  paths.prefetchLock = joinPath(home, ".cache/huggingface/.klovi-llm-prefetch.lock");
  return paths;
}

// Without jsonProgress the run ends after the speech model: no ticker, no events, no summary
// prefetch. With it, a successful run ends in Timings and then Ready, a failed one in a single
// Error event.
std::expected<void, WarmupError> runWarmup(const WarmupRequest& request, const WarmupParts& parts) {
  const auto started = parts.clock.monotonicNow();
  std::optional<WarmupProgressTicker> ticker;
  if (request.jsonProgress) {
    ticker.emplace(WarmupProgressTicker::Target{std::string(kSpeechDownloadLabel),
                                                request.paths.speechFolder, kSpeechExpectedBytes},
                   WarmupProgressTicker::Target{std::string(kSummaryDownloadLabel),
                                                request.paths.summaryFolder, kSummaryExpectedBytes},
                   started, parts.clock, parts.fs, parts.emitter, parts.pause);
    ticker->start();
  }
  // The ticker is stopped before the final event, so no tick follows it.
  auto fail = [&](WarmupError error) -> std::expected<void, WarmupError> {
    if (ticker) {
      ticker->stop();
      const std::string_view errorClass = warmupErrorClass(error.description);
      parts.emitter.emit({ProgressEvent::Error{std::string(errorClass),
                                               std::string(warmupDisplayMessage(errorClass)),
                                               warmupRetryable(errorClass)}});
    }
    // The error is moved out only here, after its description has been used to pick the event's
    // class.
    return std::unexpected(std::move(error));
  };

  auto timings = warmSpeechModelUnderLock(request, parts, started);
  if (!timings) return fail(std::move(timings).error());
  writeWarmupMarker(parts.fs, request.paths.markerFolder, request.model,
                    std::string(LocalModelResolver::kFolderPrefix) + request.model,
                    parts.errorLine);
  // Past this line jsonProgress is set, so ticker holds a value and can be used below without a
  // check.
  if (!request.jsonProgress) return {};

  parts.emitter.emit({ProgressEvent::Phase{"downloading"}});
  if (auto prefetched = prefetchSummaryModel(request, parts); !prefetched) {
    return fail(std::move(prefetched).error());
  }
  ticker->stop();
  parts.emitter.emit(
      {ProgressEvent::Timings{timings->prewarmS, timings->encoderS, timings->decoderS}});
  parts.emitter.emit({ProgressEvent::Ready{}});
  return {};
}

}  // namespace klovi::engine
