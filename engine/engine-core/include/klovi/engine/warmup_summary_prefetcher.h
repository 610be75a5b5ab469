// SummaryModelPrefetcher: what the warm-up needs of the on-device summary
// model's runner to fetch the default summary model ahead of time: the
// runner's load-lock path, its wait for that lock, and a prefetch that
// completes the model's snapshot in the hub cache without generating text.
//
// HubSummaryModelPrefetcher is the engine's own implementation over the hub
// cache: it waits for the lock as an on-device generation without a lock
// time-out does, and finds the snapshot complete or has it fetched by the
// fetcher it was given. Used by one thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/engine/warmup_error.h"
#include "klovi/model_hub/model_load_lock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

class SummaryModelPrefetcher {
 public:
  // The default on-device summary model, which the warm-up prefetches.
  static constexpr std::string_view kDefaultModelId = "mlx-community/Llama-3.2-3B-Instruct-4bit";

  virtual ~SummaryModelPrefetcher() = default;

  // The summary model's load-lock file: home + ".cache/huggingface/.klovi-llm-load.lock".
  virtual std::string loadLockPath() const = 0;

  // Waits for `lock` (opened on loadLockPath()) for the model `modelId`:
  // up to 14400 s in all and 3600 s without a sign of progress, where a
  // model whose snapshot is not complete yet counts as progress (another
  // engine is downloading it). The lock's reminder lines go to `reminder`.
  // Blocks. Errors: kSummaryLock with the lock's own description; the lock
  // is not held after an error.
  [[nodiscard]] virtual std::expected<void, WarmupError> acquireLoadLock(
      ModelLoadLock& lock, std::string_view modelId, const ModelLoadLock::LineSink& reminder) = 0;

  // Makes the model's snapshot complete in the hub cache, downloading what
  // is missing; generates nothing and takes no lock. Blocks. Errors:
  // kSummaryModel.
  [[nodiscard]] virtual std::expected<void, WarmupError> prefetch(std::string_view modelId) = 0;
};

class HubSummaryModelPrefetcher final : public SummaryModelPrefetcher {
 public:
  // Completes a snapshot that is missing or partial in the hub cache.
  using Fetch = std::function<std::expected<void, WarmupError>(std::string_view modelId)>;

  static constexpr double kLockHardCap = 14400;
  static constexpr double kLockWindow = 3600;
  static constexpr double kDownloadCheckEvery = 5;

  // `home` is the user's home folder; the hub cache is home +
  // ".cache/huggingface/hub", looked at through `fs`. Without a `fetch`, a
  // model that is not complete in the cache cannot be prefetched. `fs` and
  // `clock` must outlive this.
  HubSummaryModelPrefetcher(std::string home, platform::FileSystem& fs, platform::Clock& clock,
                            Fetch fetch = nullptr);

  std::string loadLockPath() const override;
  [[nodiscard]] std::expected<void, WarmupError> acquireLoadLock(
      ModelLoadLock& lock, std::string_view modelId,
      const ModelLoadLock::LineSink& reminder) override;
  // A snapshot already complete in the cache is left as it is, without any
  // network access. Otherwise the fetch runs, and the snapshot must then be
  // complete. Without a fetch: kSummaryModel "summary model prefetch is not
  // available in this build …".
  [[nodiscard]] std::expected<void, WarmupError> prefetch(std::string_view modelId) override;

  const std::string& hubRoot() const { return hubRoot_; }

 private:
  std::string home_;
  std::string hubRoot_;
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  Fetch fetch_;
};

}  // namespace klovi::engine
