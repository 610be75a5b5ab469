/*
 * Chooses which provider writes a summary and gives a failed job one more try on the on-device
 * provider. resolve turns the environment into a provider, walking autoOrder when the setting is
 * auto; runWithFallback then calls the caller's run operation with it and, after a failure,
 * perhaps a second time with an adjusted environment. Both work on providers_, whose order is the
 * default auto order. Settings are normalised before they are compared while provider names are
 * taken as they stand, so a setting can match only a lower-case name.
 */
#include "klovi/summarize/dispatcher.h"

#include <algorithm>
#include <utility>

#include "anthropic_provider.h"
#include "klovi/platform/unicode.h"
#include "openai_compat_factory.h"

namespace klovi::summarize {
namespace {

namespace unicode = platform::unicode;

// A setting as the dispatcher compares it: trimmed and lower-cased.
std::string normalized(std::string_view value) {
  return unicode::lowercase(unicode::trimWhiteSpace(value));
}

// A failure without a class is logged as other, so the brackets in the log lines are not left
// empty.
std::string_view classWord(const std::optional<ErrorClass>& errorClass) {
  return errorClass ? rawValue(*errorClass) : rawValue(ErrorClass::other);
}

}  // namespace

std::string SummaryFallbackBreadcrumb::line(std::string_view provider) {
  std::string text(prefix);
  text += ' ';
  text += provider;
  return text;
}

// Without a body there is nothing to sign. After a successful fallback providerName is the
// on-device provider, so the author is the one that wrote the text.
std::optional<SummaryAuthor> Dispatcher::FallbackRun::author() const {
  if (!result.body) return std::nullopt;
  return SummaryAuthor(providerName, result.model);
}

// transport must not be null, because its clock is read while memo_ is initialised. The order of
// the push_back calls is the order auto tries when no setting changes it.
Dispatcher::Dispatcher(std::shared_ptr<const Transport> transport,
                       std::shared_ptr<const LLMRunner> runner)
    : memo_(std::make_shared<ReasoningEffortMemo>(transport->clock())) {
  using OpenAICompatFactory::azure;
  using OpenAICompatFactory::ollama;
  using OpenAICompatFactory::openAI;
  // The three OpenAI-compatible providers share one memo_, so they must be built after it.
  providers_.push_back(std::make_shared<OpenAICompatProvider>(openAI(transport, memo_)));
  providers_.push_back(std::make_shared<AnthropicProvider>(transport));
  providers_.push_back(std::make_shared<OpenAICompatProvider>(azure(transport, memo_)));
  providers_.push_back(std::make_shared<OpenAICompatProvider>(ollama(transport, memo_)));
  providers_.push_back(std::make_shared<LocalMLXProvider>(std::move(runner)));
}

Dispatcher::Dispatcher(ProviderList providers) : providers_(std::move(providers)) {}

// Compares exactly, case included. If two providers carry the same name, the later one cannot be
// reached.
std::shared_ptr<const SummarizeProvider> Dispatcher::firstNamed(std::string_view name) const {
  for (const auto& provider : providers_) {
    if (provider->name() == name) return provider;
  }
  return nullptr;
}

std::shared_ptr<const SummarizeProvider> Dispatcher::localProvider() const {
  return firstNamed(LocalMLXProvider::kName);
}

// Returns names, not providers, and does not test availability. With the setting "
// Ollama,foo,,ollama" the unknown name, the empty piece and the repeat drop out, leaving ollama
// followed by the on-device provider.
std::vector<std::string> Dispatcher::autoOrder(const EnvMap& env) const {
  std::vector<std::string> builtIn;
  for (const auto& provider : providers_) builtIn.push_back(provider->name());

  auto it = env.find(std::string(kAutoOrderKey));
  std::string_view setting =
      it == env.end() ? std::string_view() : unicode::trimWhiteSpace(it->second);
  if (setting.empty()) return builtIn;

  std::vector<std::string> kept;
  while (!setting.empty()) {
    std::size_t comma = setting.find(',');
    std::string_view piece = setting.substr(0, comma);
    // Without a comma the piece was the whole rest, so the view is emptied to end the loop.
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    std::string name = normalized(piece);
    if (name.empty()) continue;
    bool known = std::find(builtIn.begin(), builtIn.end(), name) != builtIn.end();
    bool seen = std::find(kept.begin(), kept.end(), name) != kept.end();
    if (known && !seen) kept.push_back(std::move(name));
  }
  // A setting with no known name at all counts as unset rather than leaving just the on-device
  // provider.
  if (kept.empty()) return builtIn;

  // The on-device provider stays the last resort of any order.
  if (auto local = localProvider()) {
    std::string localName = local->name();
    if (std::find(kept.begin(), kept.end(), localName) == kept.end()) kept.push_back(localName);
  }
  return kept;
}

// A missing setting means auto. One that is present but blank does not: it is looked up as an
// empty name.
DispatchResolution Dispatcher::resolve(const EnvMap& env) const {
  auto it = env.find(std::string(kProviderKey));
  std::string setting = it == env.end() ? std::string("auto") : normalized(it->second);

  if (setting == "auto") {
    for (const std::string& name : autoOrder(env)) {
      auto provider = firstNamed(name);
      if (provider != nullptr && provider->isAvailable(env)) {
        // The name is copied first, since the order in which the arguments of one call are
        // evaluated must not decide whether provider has already been moved from.
        std::string own = provider->name();
        return DispatchResolution::resolved(std::move(provider), std::move(own));
      }
    }
    // Nothing reported itself available, yet the on-device provider is still returned, so the job
    // fails or succeeds when it runs. Unknown is left for a list without that provider.
    if (auto local = localProvider()) {
      std::string own = local->name();
      return DispatchResolution::resolved(std::move(local), std::move(own));
    }
    return DispatchResolution::unknown(std::string(kNoProviderReason));
  }

  // A named provider is not tested: its own failure shows when it runs.
  if (auto provider = firstNamed(setting)) {
    std::string own = provider->name();
    return DispatchResolution::resolved(std::move(provider), std::move(own));
  }
  return DispatchResolution::unknown("unknown LLM_PROVIDER: '" + setting + "'");
}

// Null means no fallback: the on-device provider itself failed, it is not in the list, or its
// configured model is not complete.
std::shared_ptr<const LocalMLXProvider> Dispatcher::localFallback(std::string_view failedProvider,
                                                                  const EnvMap& env) const {
  if (failedProvider == LocalMLXProvider::kName) return nullptr;
  // A list passed to the second constructor may hold another class under this name; the cast then
  // yields null, as it does for a null pointer.
  auto local = std::dynamic_pointer_cast<const LocalMLXProvider>(localProvider());
  // Only a snapshot already complete on disk: a fallback never downloads.
  if (local == nullptr || !local->hasCompleteModel(env)) return nullptr;
  return local;
}

// Calls run once or twice. Success means that a body is present, even a blank one, so a body of
// white space does not start the fallback.
Dispatcher::FallbackRun Dispatcher::runWithFallback(const SummarizeProvider& provider,
                                                    std::string_view name,
                                                    std::string_view transcript, const EnvMap& env,
                                                    std::uint64_t physicalMemory,
                                                    const LogSink& log,
                                                    const RunOperation& run) const {
  TemplatedSummarize::Result first = run(provider, name, env);
  if (first.body) return FallbackRun{std::move(first), std::string(name), std::nullopt};

  auto local = localFallback(name, env);
  if (local == nullptr) return FallbackRun{std::move(first), std::string(name), std::nullopt};

  std::string localName(LocalMLXProvider::kName);
  log("summarize: provider " + std::string(name) + " failed (" +
      std::string(classWord(first.errorClass)) + "); falling back to " + localName);

  // A local server that ran out of reasoning still holds its large model in
  // memory; on a smaller machine the fallback must not load a second one.
  bool pinned = name == "ollama" && physicalMemory < kPinMemoryCeiling &&
                first.failureDetail.has_value() && first.failureDetail->isReasoningFailure();
  if (pinned) {
    log("summarize: " + std::string(name) +
        " still holds the model it ran; the fallback takes the smallest on-device model");
  }

  // Only the second run sees this environment; the caller's env stays unchanged.
  EnvMap fallbackEnv = local->fallbackEnvironment(env, transcript, physicalMemory, pinned);
  TemplatedSummarize::Result second = run(*local, localName, fallbackEnv);
  if (second.body) {
    log("summarize: provider=" + localName + " (fallback from " + std::string(name) + ")");
    return FallbackRun{std::move(second), localName, std::string(name)};
  }
  log("summarize: on-device fallback " + localName + " also failed (" +
      std::string(classWord(second.errorClass)) + ")");
  // When both runs fail the first result is returned, so the caller reports the provider that was
  // asked for. The second error appears only in the log.
  return FallbackRun{std::move(first), std::string(name), std::nullopt};
}

}  // namespace klovi::summarize
