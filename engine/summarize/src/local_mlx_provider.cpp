/*
 * Runs summaries on an on-device model through runner_ and prepares the environment for a fallback
 * run. summarize settles on a model, generates the text and turns runner errors or blank text into
 * failures. fallbackEnvironment works ahead of it: it predicts which models a run would load and,
 * where needed, pins one by writing it into a copy of the environment, which pinnedFallbackModel
 * can later recognise.
 */
#include "klovi/summarize/local_mlx_provider.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "klovi/platform/unicode.h"
#include "klovi/summarize/local_mlx_model.h"
#include "klovi/summarize/structured_model_floor.h"

namespace klovi::summarize {
namespace {

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

std::string valueOf(const EnvMap& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : trimmed(it->second);
}

}  // namespace

// sysconf returns -1 on failure. The resulting 0 makes model choice treat the machine as a small
// one.
std::uint64_t LocalMLXProvider::installedMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

LocalMLXProvider::LocalMLXProvider(std::shared_ptr<const LLMRunner> runner, MemorySource memory)
    : runner_(std::move(runner)), memory_(std::move(memory)) {
  // summarize calls memory_ without testing it, so an empty source is replaced here.
  if (!memory_) memory_ = installedMemory;
}

// Asks about the configured model, while summarize may choose a different one for a long
// transcript.
bool LocalMLXProvider::isAvailable(const EnvMap& env) const {
  return runner_->hasLocalFiles(LocalMLXModel::configuredModelId(env));
}

bool LocalMLXProvider::hasCompleteModel(const EnvMap& env) const {
  return runner_->isCached(LocalMLXModel::configuredModelId(env));
}

SummarizeOutcome LocalMLXProvider::summarize(std::string_view transcript, std::string_view system,
                                             std::int64_t maxTokens, const EnvMap& env,
                                             const std::optional<SummarizeOptions>& options) const {
  std::string model;
  // An empty id counts as not given. The caller's id goes before the environment and the
  // transcript length.
  if (options && options->modelId && !options->modelId->empty()) {
    model = *options->modelId;
  } else {
    model = LocalMLXModel::choose(transcript, env, memory_());
  }
  const std::optional<double> lockTimeout = options ? options->lockTimeout : std::nullopt;
  std::expected<std::string, LLMRunnerError> text =
      runner_->generate(model, system, transcript, maxTokens, lockTimeout);
  if (!text) {
    // A contended lock keeps its own detail, so callers can tell a busy model from a failed
    // generation; the class is other in both cases.
    if (text.error().kind() == LLMRunnerError::Kind::lockContended) {
      return SummarizeOutcome::failure(std::move(model), ErrorClass::other,
                                       FailureDetail::lockContended());
    }
    return SummarizeOutcome::failure(std::move(model), ErrorClass::other,
                                     FailureDetail::generationFailed());
  }
  std::string summary = trimmed(*text);
  if (summary.empty()) {
    return SummarizeOutcome::failure(std::move(model), ErrorClass::other,
                                     FailureDetail::unusableResponse());
  }
  return SummarizeOutcome::success(std::move(summary), std::move(model));
}

// Returns env unchanged when the run may choose for itself, otherwise a copy that forces one
// model.
EnvMap LocalMLXProvider::fallbackEnvironment(const EnvMap& env, std::string_view transcript,
                                             std::uint64_t physicalMemory, bool pinned) const {
  if (!LocalMLXModel::overrideModelId(env).empty()) return env;
  const std::string text = trimmed(transcript);
  const std::string choice = LocalMLXModel::choose(text, env, physicalMemory);
  // These are the models the run could load: the one for the summary and, if the floor names one,
  // the one for extraction. Both must pass the tests below.
  std::vector<std::string> candidates = {choice};
  StructuredModelFloor::Resolution floor =
      StructuredModelFloor::resolve(kName, text, env, physicalMemory);
  if (std::optional<std::string> floorModel = floor.modelId()) {
    candidates.push_back(*std::move(floorModel));
  }
  const std::string fallbackDefault = LocalMLXModel::configuredModelId(env);

  std::string pick;
  // When pinned, what is cached plays no part: the run must stay on the configured default, so env
  // is left alone only if each candidate is that default already.
  if (pinned) {
    const bool allDefault = std::all_of(candidates.begin(), candidates.end(),
                                        [&](const std::string& c) { return c == fallbackDefault; });
    if (allDefault) return env;
    pick = fallbackDefault;
  } else {
    const bool allComplete =
        std::all_of(candidates.begin(), candidates.end(),
                    [&](const std::string& c) { return runner_->isCached(c); });
    if (allComplete) return env;
    // The search starts at choice and moves only toward the end of the list. If choice is the
    // second id and only the first and third are cached, the third is picked.
    const auto& ids = LocalMLXModel::kAllModelIds;
    auto from = std::find(ids.begin(), ids.end(), choice);
    if (from == ids.end()) from = ids.end() - 1;
    // Stays in force when the search finds nothing cached.
    pick = fallbackDefault;
    for (auto it = from; it != ids.end(); ++it) {
      if (runner_->isCached(*it)) {
        pick = std::string(*it);
        break;
      }
    }
  }
  // The same id goes under both keys, so a pin can be told from an override that the user set.
  EnvMap result = env;
  result["LLM_MODEL_OVERRIDE"] = pick;
  result[std::string(kFallbackPinKey)] = pick;
  return result;
}

// The pin counts only while it equals the override; if the override is changed or removed
// afterwards, the result is none.
std::optional<std::string> LocalMLXProvider::pinnedFallbackModel(const EnvMap& env) {
  const std::string pin = valueOf(env, "KLOVI_FALLBACK_MODEL_PIN");
  if (pin.empty() || pin != valueOf(env, "LLM_MODEL_OVERRIDE")) return std::nullopt;
  return pin;
}

}  // namespace klovi::summarize
