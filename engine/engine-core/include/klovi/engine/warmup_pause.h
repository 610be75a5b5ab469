// WarmupPause: the wait between two beats of the warm-up's background
// tasks (the progress ticker, the "still preparing" reminder). A wait ends
// early, at once, when its task is asked to stop, so that a run never sits
// out a whole interval before it can finish.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "klovi/platform/clock.h"

namespace klovi::engine {

// Waits up to `duration`; true when the whole duration passed, false when
// `stop` was (or already had been) requested. Must be callable from any
// thread.
using WarmupPause = std::function<bool(std::stop_token stop, std::chrono::nanoseconds duration)>;

// The wait on `clock`'s monotonic time (Clock::waitFor), so that a manual
// clock decides when each beat comes. `clock` must outlive the pause.
WarmupPause clockWarmupPause(platform::Clock& clock);

}  // namespace klovi::engine
