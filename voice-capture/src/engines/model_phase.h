// The engine client's model phase as the engines' own: the same five cases.
#pragma once

#include "klovi/app/engine/engine_model_phase.h"
#include "klovi/voice/engines/dictation_asr_values.h"

namespace klovi::voice::internal {

inline ASRModelPhase asrPhase(app::EngineModelPhase phase) {
  switch (phase) {
    case app::EngineModelPhase::preparing:
      return ASRModelPhase::preparing;
    case app::EngineModelPhase::downloading:
      return ASRModelPhase::downloading;
    case app::EngineModelPhase::ready:
      return ASRModelPhase::ready;
    case app::EngineModelPhase::waitingForLock:
      return ASRModelPhase::waitingForLock;
    case app::EngineModelPhase::waitingForDownload:
      return ASRModelPhase::waitingForDownload;
  }
  return ASRModelPhase::preparing;
}

}  // namespace klovi::voice::internal
