/*
 * Makes sure the summary model's snapshot is complete in the Hugging Face cache under the given
 * home, fetching it through an injected function when it is not. Callers take the load lock with
 * acquireLoadLock and then call prefetch, which does no locking itself. Both map the model id to
 * its repository first, so the wait and the completeness checks look at the same cache folder.
 */
#include "klovi/engine/warmup_summary_prefetcher.h"

#include <utility>

#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/language_model_source.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine {

HubSummaryModelPrefetcher::HubSummaryModelPrefetcher(std::string home, platform::FileSystem& fs,
                                                     platform::Clock& clock, Fetch fetch)
    : home_(std::move(home)),
      hubRoot_(platform::joinPath(home_, ".cache/huggingface/hub")),
      fs_(fs),
      clock_(clock),
      fetch_(std::move(fetch)) {}

std::string HubSummaryModelPrefetcher::loadLockPath() const {
  return platform::joinPath(home_, ".cache/huggingface/.klovi-llm-load.lock");
}

std::expected<void, WarmupError> HubSummaryModelPrefetcher::acquireLoadLock(
    ModelLoadLock& lock, std::string_view modelId, const ModelLoadLock::LineSink& reminder) {
  // While the snapshot is still missing another engine is downloading it:
  // that wait may last as long as the download, up to the hard cap.
  const std::string id = LanguageModelSource::forModel(modelId).repository;
  // The check is true while no snapshot folder for "main" can be found. The repository name is
  // captured by value, so the callback holds its own copy.
  auto stillDownloading = ModelWait::lockWaitTick(
      clock_,
      [this, id] { return !HubSnapshotResolver::snapshotDirectory(fs_, id, "main", hubRoot_); },
      kDownloadCheckEvery);
  auto acquired = lock.acquire(kLockHardCap, stillDownloading, kLockWindow, clock_, reminder);
  if (!acquired) return std::unexpected(WarmupError::summaryLock(acquired.error().description()));
  return {};
}

std::expected<void, WarmupError> HubSummaryModelPrefetcher::prefetch(std::string_view modelId) {
  // The snapshot checked is that of the repository actually fetched.
  const std::string repository = LanguageModelSource::forModel(modelId).repository;
  // A complete snapshot ends the call here, so a build without a fetch function still succeeds
  // when the model is already cached.
  if (HubSnapshotResolver::isComplete(fs_, clock_, repository, hubRoot_)) return {};
  if (!fetch_) {
    return std::unexpected(
        WarmupError::summaryModel("summary model prefetch is not available in this build (" +
                                  std::string(modelId) + " is not complete in the model cache)"));
  }
  auto fetched = fetch_(modelId);
  if (!fetched) return fetched;
  // A fetch that reports success is not taken at its word: the same check as before the download
  // must now pass.
  if (!HubSnapshotResolver::isComplete(fs_, clock_, repository, hubRoot_)) {
    return std::unexpected(WarmupError::summaryModel("summary model " + std::string(modelId) +
                                                     " is still incomplete after its download"));
  }
  return {};
}

}  // namespace klovi::engine
