/*
 * Sends progress events to a sink as single JSON lines, holding a lock so that calls do not
 * overlap.
 */
#include "klovi/engine/warmup_emitter.h"

#include <string>

namespace klovi::engine {

void WarmupEmitter::emit(const ProgressEvent& event) {
  const std::string line = event.jsonLine() + "\n";
  std::lock_guard<std::mutex> lock(mu_);
  sink_(line);
}

}  // namespace klovi::engine
