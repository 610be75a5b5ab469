/*
 * Averages recent counts of other runnable work and tells the shared spin whether to hold. The
 * constructor judges once on the calling thread, then a watcher repeats it after each period until
 * the destructor stops and joins it.
 */
#include "klovi/transcription/spin_by_load.h"

#include <numeric>
#include <system_error>
#include <utility>

namespace klovi::engine {

bool SpinByLoad::busy(double runnable, unsigned cores) {
  // With 8 cores, a mean of 4 is busy and 3.5 is not.
  return runnable * 2 >= static_cast<double>(cores);
}

SpinByLoad::SpinByLoad(WorkerSpin& spin, unsigned cores, OthersRunnable othersRunnable,
                       platform::Clock& clock, std::chrono::nanoseconds period)
    : spin_(spin), cores_(cores), othersRunnable_(std::move(othersRunnable)) {
  // Runs before the watcher exists, so the two never touch samples_ at once.
  judge();
  try {
    watch_ = std::jthread([this, &clock, period](std::stop_token stop) {
      while (clock.waitFor(period, stop)) judge();
    });
  } catch (const std::system_error&) {
    // Without a thread the first judgement holds for the whole run.
  }
}

SpinByLoad::~SpinByLoad() {
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
}

void SpinByLoad::judge() {
  samples_.push_back(othersRunnable_());
  if (samples_.size() > kSamples) samples_.pop_front();
  const double mean =
      std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
  const bool hold = busy(mean, cores_);
  spin_.hold(hold);
  holding_.store(hold);
  judged_.fetch_add(1);
}

}  // namespace klovi::engine
