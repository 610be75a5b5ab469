/*
 * Hands out the engine for the backend chosen at the moment of the call, keeping one engine per
 * backend. current asks selectBackend_ each time, so a changed setting takes effect at the next
 * call, while engines built earlier stay in cache_. mu_ guards that map.
 */
#include "klovi/voice/engines/dictation_asr_provider.h"

#include "klovi/voice/engines/dictation_asr_factory.h"

namespace klovi::voice {

DictationASRProvider::DictationASRProvider(SelectBackend selectBackend, Build build)
    : selectBackend_(std::move(selectBackend)), build_(std::move(build)) {}

DictationASRProvider::DictationASRProvider(std::string configEnvPath, std::string engineBin,
                                           const VoiceEngineServices& services)
    : selectBackend_([configEnvPath, engineBin, services] {
        return DictationASRFactory::resolveBackend(configEnvPath, engineBin,
                                                   services.engine.system.variables(), services);
      }),
      build_([configEnvPath, engineBin, services](DictationASRBackend backend) {
        return DictationASRFactory::make(backend, configEnvPath, engineBin, services);
      }) {}

DictationASRProvider::Resolution DictationASRProvider::current() {
  const DictationASRBackend backend = selectBackend_();
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(backend); it != cache_.end()) return {backend, it->second};
  }
  // Built without holding mu_, so a slow build does not block the callers that just look into the
  // cache.
  std::shared_ptr<DictationASR> built = build_(backend);
  std::lock_guard lock(mu_);
  // Two callers may build the same backend at once. emplace keeps the first one stored, and both
  // callers get that one.
  auto [it, inserted] = cache_.emplace(backend, std::move(built));
  return {backend, it->second};
}

std::vector<std::shared_ptr<DictationASR>> DictationASRProvider::cachedEngines() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<DictationASR>> engines;
  for (const auto& [backend, asr] : cache_) engines.push_back(asr);
  return engines;
}

std::shared_ptr<DictationASR> DictationASRProvider::cachedEngine(DictationASRBackend backend) {
  std::lock_guard lock(mu_);
  auto it = cache_.find(backend);
  return it == cache_.end() ? nullptr : it->second;
}

}  // namespace klovi::voice
