// MLXLLMRunner: the LLMRunner that really generates text on this machine. It
// runs a GGUF chat model from the model-hub cache through llama.cpp (which
// also supplies the tokenizer and the chat templates), one model load per
// call: lock, look up the snapshot (announcing a download when it is not on
// disk), load, render one system and one user message with the model's chat
// template, generate with fixed sampling settings (attention computed in the
// form this machine measured faster for the model, see prefillRecordPath()),
// release.
//
// Only one engine on the machine loads an on-device language model at a
// time: every generation holds the cross-process load lock at loadLockPath()
// (engine/model-hub/FORMAT.md describes the lock file) from the end of its wait
// until its text is complete. The lock belongs to an open of the file, so
// two generations in one process exclude each other too.
//
// Lines on the error sink (each one whole line, without its line feed):
//   "[summarize] another on-device summary is already loading the model — waiting for it to
//   finish…"
//   "[summarize] downloading model <id> (first use, several GB) — this can take a few minutes…"
//   "[summarize] model ready"
// and the lock's own "still waiting for the model-load lock" reminders.
//
// Immutable once built; any thread may call it. Calls block (the lock wait
// polls once a second on the clock it was given).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/model_hub/model_load_lock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/summarize/llm_runner.h"
#include "klovi/summarize_local/snapshot_downloader.h"

namespace klovi::summarize {

namespace internal {
class LlamaContainer;
struct GenerationSettings;
}  // namespace internal

class MLXLLMRunner final : public LLMRunner {
 public:
  using LineSink = std::function<void(std::string_view line)>;

  static constexpr std::string_view kPrefetchModel = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  static constexpr std::string_view kRevision = "main";
  static constexpr double kLockHardCap = 14400;
  static constexpr double kLockWindow = 3600;
  static constexpr double kDownloadCheckInterval = 5;
  static constexpr std::size_t kShownIdLength = 120;

  static constexpr std::string_view kWaitLine =
      "[summarize] another on-device summary is already loading the model — waiting for it to "
      "finish…";
  static constexpr std::string_view kReadyLine = "[summarize] model ready";

  // The line for a model that could not be fetched or loaded: the id, why,
  // and the setting that chooses another.
  static std::string unusableModelLine(std::string_view modelId, const LLMRunnerError& error);

  struct Dependencies {
    // Where the home folder comes from (HOME, else the account's home); it
    // places the lock file and the hub cache.
    platform::Environment* environment = nullptr;
    // Where the lock file and the hub cache are reached (the model's weights
    // are read by llama.cpp from their path).
    platform::FileSystem* fs = nullptr;
    platform::Clock* clock = nullptr;
    // The remote side of downloads (HubBridge over the hub client).
    std::shared_ptr<const SnapshotDownloader> remote;
    // Wraps each remote download (the download-staging watch); none: none.
    std::function<std::expected<std::string, LLMRunnerError>(
        const std::string& repoFolder,
        const std::function<std::expected<std::string, LLMRunnerError>()>& operation)>
        stagingTracker;
    // Receives the runner's standard-error lines.
    LineSink errorLine;
  };

  // Requires: environment, fs, clock and remote are set; they must outlive
  // the runner. An unset errorLine writes to standard error.
  explicit MLXLLMRunner(Dependencies deps);

  using LLMRunner::generate;

  // One generation (see the header comment). `lockTimeout` none: wait up to
  // an hour without progress, the hour moving on while the model is still
  // missing from disk (another engine downloading it), never past 4 hours;
  // a number t: wait t seconds, then fail with lockContended.
  // Returns the text untrimmed, as generated.
  // Errors: lock (the file cannot be opened, flock failed, or the wait
  // without a time-out gave up: the lock's own text), lockContended,
  // download, load (either also written as unusableModelLine()),
  // generation. The lock is released on every way out.
  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view system, std::string_view prompt,
      std::int64_t maxTokens, std::optional<double> lockTimeout) const override;

  // The repository folder exists in the hub cache, complete or not.
  bool hasLocalFiles(std::string_view modelId) const override;
  // A complete snapshot of "main" is on disk and no download is under way.
  bool isCached(std::string_view modelId) const override;
  // An id that is no hub repository id, or an MLX build (an unmapped id of
  // the MLX community's organization): llama.cpp loads GGUF files only.
  std::optional<std::string> fetchRefusal(std::string_view modelId) const override;

  // Loads the prefetch model once, downloading what is missing, then lets it
  // go. Takes no lock and writes nothing; the warm-up holds the lock around
  // it with acquireLoadLock(). Errors: download, load.
  [[nodiscard]] std::expected<void, LLMRunnerError> prefetch() const;

  // The load lock's file: the home folder + ".cache/huggingface/.klovi-llm-load.lock".
  std::string loadLockPath() const;
  // The hub cache root: the home folder + ".cache/huggingface/hub".
  std::string hubRoot() const;
  // What the prompt evaluations measured of each attention form
  // (internal/prefill_attention.h): the home folder +
  // ".cache/huggingface/.klovi-llm-prefill.json".
  std::string prefillRecordPath() const;

  // Waits for `lock` (opened on loadLockPath()) as a generation without a
  // lock time-out does, for `modelId`. Writes no line of its own. Errors:
  // the lock's own (kTimedOut, kFlockFailed).
  [[nodiscard]] std::expected<void, engine::ModelLockError> acquireLoadLock(
      engine::ModelLoadLock& lock, std::string_view modelId) const;

  // Loads the model of `modelId` (revision "main") through the local-first
  // downloader. Errors: download, load.
  [[nodiscard]] std::expected<internal::LlamaContainer, LLMRunnerError> loadContainer(
      std::string_view modelId) const;

  // The id as the download line shows it: scalars 0-31 and 127 dropped, then
  // the first 120 user-perceived characters.
  static std::string printableModelId(std::string_view modelId);

  // The download line for `modelId`.
  static std::string downloadLine(std::string_view modelId);

  // Replaces the sampler settings of every call (tests fix the seed).
  // Requires: called before the runner is shared.
  void setGenerationSettings(const internal::GenerationSettings& settings);

 private:
  [[nodiscard]] std::expected<void, engine::ModelLockError> waitForLock(
      engine::ModelLoadLock& lock, std::string_view modelId,
      std::optional<double> lockTimeout) const;
  std::string home() const;

  Dependencies deps_;
  std::shared_ptr<const internal::GenerationSettings> settings_;
};

}  // namespace klovi::summarize
