/*
 * Makes a pause from a clock's stoppable wait; the clock is captured by reference and must outlive
 * the returned function.
 */
#include "klovi/engine/warmup_pause.h"

#include <utility>

namespace klovi::engine {

WarmupPause clockWarmupPause(platform::Clock& clock) {
  return [&clock](std::stop_token stop, std::chrono::nanoseconds duration) {
    return clock.waitFor(duration, std::move(stop));
  };
}

}  // namespace klovi::engine
