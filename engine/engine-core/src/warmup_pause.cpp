#include "klovi/engine/warmup_pause.h"

#include <condition_variable>
#include <mutex>

namespace klovi::engine {

WarmupPause realWarmupPause() {
  return [](std::stop_token stop, std::chrono::nanoseconds duration) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    // Nothing notifies the variable: the wait ends at the deadline or when
    // the stop request wakes it.
    (void)cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  };
}

}  // namespace klovi::engine
