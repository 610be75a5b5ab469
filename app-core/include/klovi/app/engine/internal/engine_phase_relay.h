// app::internal::EnginePhaseRelay: what both engine sessions do with the
// model phases an engine's standard error reports: every phase goes to the
// one observer, called outside the lock, and a later observer is first
// handed the phase its session keeps for it (the last one, or the one still
// pending).
//
// Threading: any thread; the observer may be called on the publishing
// thread or the observing one, never under the relay's lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "klovi/app/engine/engine_model_phase.h"

namespace klovi::app::internal {

class EnginePhaseRelay {
 public:
  using Observer = std::function<void(EngineModelPhase)>;

  // Hands `phase` to the observer, if any; `replay` becomes what the next
  // observer is handed first (none: nothing).
  void publish(EngineModelPhase phase, std::optional<EngineModelPhase> replay) {
    Observer observer;
    {
      std::lock_guard lock(mu_);
      replay_ = replay;
      observer = observer_;
    }
    if (observer) observer(phase);
  }

  // Replaces the observer and hands it the phase kept for it, if any.
  void observe(Observer observer) {
    std::optional<EngineModelPhase> replay;
    {
      std::lock_guard lock(mu_);
      observer_ = observer;
      replay = replay_;
    }
    if (replay && observer) observer(*replay);
  }

 private:
  std::mutex mu_;
  Observer observer_;
  std::optional<EngineModelPhase> replay_;
};

}  // namespace klovi::app::internal
