// voice::DictationASRProvider: the engine for the backend chosen now, built
// once per backend and kept, so that a warm engine survives between captures
// and switching the setting back returns the very engine built before. The
// choice is made afresh on every current(), so a changed KLOVI_ASR_BACKEND
// takes effect at the next capture without a restart. The provider never
// warms, invalidates or releases an engine: that is its owner's business.
//
// Threading: every call may come from any thread. The lock is held only for
// the cache; choosing (which may read the settings file) and building
// happen outside it, so two first requests for one backend may both build:
// one engine is kept and both callers get it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/voice/engines/dictation_asr.h"
#include "klovi/voice/engines/voice_engine_services.h"

namespace klovi::voice {

class DictationASRProvider {
 public:
  using SelectBackend = std::function<DictationASRBackend()>;
  using Build = std::function<std::shared_ptr<DictationASR>(DictationASRBackend)>;

  struct Resolution {
    DictationASRBackend backend;
    std::shared_ptr<DictationASR> asr;
  };

  DictationASRProvider(SelectBackend selectBackend, Build build);
  // The application's provider: the factory's choice with the process
  // environment of each call's moment, and its engines. Requires: the
  // services outlive the provider.
  DictationASRProvider(std::string configEnvPath, std::string engineBin,
                       const VoiceEngineServices& services);

  // The engine of the backend chosen now.
  Resolution current();
  // Every engine built so far, in no particular order.
  std::vector<std::shared_ptr<DictationASR>> cachedEngines();
  // The engine built for `backend`; null when none was.
  std::shared_ptr<DictationASR> cachedEngine(DictationASRBackend backend);

 private:
  SelectBackend selectBackend_;
  Build build_;
  std::mutex mu_;  // guards cache_
  std::map<DictationASRBackend, std::shared_ptr<DictationASR>> cache_;
};

}  // namespace klovi::voice
