#include "klovi/summarize_local/mlx_llm_runner.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "klovi/model_hub/hub_names.h"
#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/language_model_source.h"
#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize_local/internal/llama_container.h"
#include "klovi/summarize_local/local_first_hub_downloader.h"

namespace klovi::summarize {
namespace {

// llama.cpp reads GGUF files only: the hub client fetches the GGUF build an
// id maps to, and the cache is looked at under that repository.
std::string cacheRepository(std::string_view modelId) {
  return engine::LanguageModelSource::forModel(modelId).repository;
}

void writeStandardError(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::size_t at = 0;
  while (at < whole.size()) {
    ssize_t n = ::write(STDERR_FILENO, whole.data() + at, whole.size() - at);
    if (n <= 0) return;  // nowhere left to report to
    at += static_cast<std::size_t>(n);
  }
}

// Releases the load lock on every way out of a generation.
class LockRelease {
 public:
  explicit LockRelease(engine::ModelLoadLock& lock) : lock_(lock) {}
  ~LockRelease() { lock_.release(); }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  engine::ModelLoadLock& lock_;
};

}  // namespace

MLXLLMRunner::MLXLLMRunner(Dependencies deps)
    : deps_(std::move(deps)), settings_(std::make_shared<internal::GenerationSettings>()) {
  if (!deps_.errorLine) deps_.errorLine = writeStandardError;
}

void MLXLLMRunner::setGenerationSettings(const internal::GenerationSettings& settings) {
  settings_ = std::make_shared<internal::GenerationSettings>(settings);
}

std::string MLXLLMRunner::home() const {
  std::string home = deps_.environment->get("HOME").value_or("");
  if (home.empty()) home = deps_.environment->homeDirectory().value_or("");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string MLXLLMRunner::loadLockPath() const {
  return home() + "/.cache/huggingface/.klovi-llm-load.lock";
}

std::string MLXLLMRunner::hubRoot() const { return home() + "/.cache/huggingface/hub"; }

std::string MLXLLMRunner::prefillRecordPath() const {
  return home() + "/.cache/huggingface/.klovi-llm-prefill.json";
}

bool MLXLLMRunner::hasLocalFiles(std::string_view modelId) const {
  return deps_.fs
      ->stat(engine::HubSnapshotResolver::repoDirectory(cacheRepository(modelId), hubRoot()))
      .has_value();
}

bool MLXLLMRunner::isCached(std::string_view modelId) const {
  return engine::HubSnapshotResolver::isComplete(*deps_.fs, *deps_.clock, cacheRepository(modelId),
                                                 hubRoot());
}

std::optional<std::string> MLXLLMRunner::fetchRefusal(std::string_view modelId) const {
  const std::string repository = cacheRepository(modelId);
  if (!engine::HubNames::isRepoId(repository)) {
    return "it is not a model repository id (owner/name)";
  }
  // The ids people choose name MLX builds; only the mapped ones have a GGUF
  // build this runner knows. The organization publishes MLX builds only.
  if (repository == modelId && modelId.starts_with("mlx-community/")) {
    return "it names an MLX build, and this build runs GGUF models only";
  }
  return std::nullopt;
}

std::string MLXLLMRunner::printableModelId(std::string_view modelId) {
  std::string kept;
  for (char32_t scalar : platform::unicode::scalars(modelId)) {
    if (scalar <= 31 || scalar == 127) continue;
    platform::unicode::appendUtf8(kept, scalar);
  }
  return platform::unicode::firstGraphemes(kept, kShownIdLength);
}

std::string MLXLLMRunner::downloadLine(std::string_view modelId) {
  return "[summarize] downloading model " + printableModelId(modelId) +
         " (first use, several GB) — this can take a few minutes…";
}

std::string MLXLLMRunner::unusableModelLine(std::string_view modelId, const LLMRunnerError& error) {
  const std::string_view what =
      error.kind() == LLMRunnerError::Kind::download ? "fetched" : "loaded";
  std::string line =
      "[summarize] model " + printableModelId(modelId) + " could not be " + std::string(what);
  if (!error.message().empty()) line += ": " + error.message();
  return line +
         "; LLM_MODEL_OVERRIDE chooses another on-device model (a GGUF repository on the model "
         "hub), LLM_PROVIDER another provider";
}

std::expected<void, engine::ModelLockError> MLXLLMRunner::waitForLock(
    engine::ModelLoadLock& lock, std::string_view modelId,
    std::optional<double> lockTimeout) const {
  platform::Clock& clock = *deps_.clock;
  if (lockTimeout) {
    return lock.acquire(std::nullopt, {}, *lockTimeout, clock, deps_.errorLine);
  }
  // While the model is still missing from disk another engine is most
  // likely downloading it, which may take long: the stall window keeps
  // moving, up to the hard cap. The disk is looked at every 5 s at most.
  const std::string root = hubRoot();
  const std::string id = cacheRepository(modelId);
  platform::FileSystem& fs = *deps_.fs;
  auto missing = [&fs, root, id] {
    return !engine::HubSnapshotResolver::snapshotDirectory(fs, id, kRevision, root).has_value();
  };
  return lock.acquire(kLockHardCap,
                      engine::ModelWait::lockWaitTick(clock, missing, kDownloadCheckInterval),
                      kLockWindow, clock, deps_.errorLine);
}

std::expected<void, engine::ModelLockError> MLXLLMRunner::acquireLoadLock(
    engine::ModelLoadLock& lock, std::string_view modelId) const {
  return waitForLock(lock, modelId, std::nullopt);
}

std::expected<internal::LlamaContainer, LLMRunnerError> MLXLLMRunner::loadContainer(
    std::string_view modelId) const {
  LocalFirstHubDownloader downloader(deps_.remote, *deps_.fs, hubRoot(), deps_.stagingTracker);
  const engine::LanguageModelSource source = engine::LanguageModelSource::forModel(modelId);
  // Progress is not reported: the warm-up watches the cache folder instead.
  std::expected<std::string, LLMRunnerError> folder = downloader.fetchSnapshot(
      source.repository, std::string(kRevision), {source.filePattern}, false, [](double) {});
  if (!folder) return std::unexpected(folder.error());
  return internal::LlamaContainer::load(*deps_.fs, *folder);
}

std::expected<void, LLMRunnerError> MLXLLMRunner::prefetch() const {
  std::expected<internal::LlamaContainer, LLMRunnerError> container = loadContainer(kPrefetchModel);
  if (!container) return std::unexpected(container.error());
  return {};
}

std::expected<std::string, LLMRunnerError> MLXLLMRunner::generate(
    std::string_view modelId, std::string_view system, std::string_view prompt,
    std::int64_t maxTokens, std::optional<double> lockTimeout) const {
  std::expected<engine::ModelLoadLock, engine::ModelLockError> opened =
      engine::ModelLoadLock::open(*deps_.fs, loadLockPath());
  if (!opened) return std::unexpected(LLMRunnerError::lock(opened.error().description()));
  engine::ModelLoadLock& lock = *opened;
  if (lock.isHeldElsewhere()) deps_.errorLine(kWaitLine);

  std::expected<void, engine::ModelLockError> waited = waitForLock(lock, modelId, lockTimeout);
  if (!waited) {
    const engine::ModelLockError& error = waited.error();
    if (error.kind == engine::ModelLockError::Kind::kTimedOut && lockTimeout) {
      return std::unexpected(LLMRunnerError::lockContended());
    }
    return std::unexpected(LLMRunnerError::lock(error.description()));
  }
  LockRelease release(lock);

  bool announced = false;
  if (!engine::HubSnapshotResolver::snapshotDirectory(*deps_.fs, cacheRepository(modelId),
                                                      kRevision, hubRoot())) {
    deps_.errorLine(downloadLine(modelId));
    announced = true;
  }
  std::expected<internal::LlamaContainer, LLMRunnerError> container = loadContainer(modelId);
  if (!container) {
    // The provider reports only that the generation failed; the reason and
    // the way out are said here.
    deps_.errorLine(unusableModelLine(modelId, container.error()));
    return std::unexpected(container.error());
  }
  if (announced) deps_.errorLine(kReadyLine);

  std::expected<std::vector<std::int32_t>, LLMRunnerError> tokens =
      container->tokenizeChat(system, prompt);
  if (!tokens) return std::unexpected(tokens.error());
  // The record of what each attention form costs is read and written under
  // the load lock, so no other engine writes it meanwhile.
  std::expected<internal::Generation, LLMRunnerError> generated =
      internal::generateMeasuringAttention(*container, *deps_.fs, prefillRecordPath(),
                                           std::move(*tokens), maxTokens, *settings_);
  if (!generated) return std::unexpected(generated.error());
  return std::move(generated->text);
}

}  // namespace klovi::summarize
